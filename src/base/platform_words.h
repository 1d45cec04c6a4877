// The words the member's texts use for this computer and for where Vesk's item sits on
// the desktop the session runs.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

struct PlatformWords {
  // "computer": "Connect your computer", "saved on this computer".
  std::string device;
  // Where the item sits: "the top bar", "the panel" or "the system tray".
  std::string place;
  // Where that is on the screen, "at the top right"; empty where the desktop decides.
  std::string corner;
  // What the place needs before it shows an app's icon, and how the member gets it: "the
  // AppIndicator extension", "turn the extension on". Empty where a desktop without a
  // watcher lacks the place itself.
  std::string icons_need;
  std::string to_get_it;
  bool operator==(const PlatformWords&) const = default;
};

// Whether the desktop list `current_desktop` ($XDG_CURRENT_DESKTOP: names joined by ':')
// names `desktop`, letter case aside.
bool desktop_list_has(std::string_view current_desktop, std::string_view desktop);

// The words for the desktop list `current_desktop` ($XDG_CURRENT_DESKTOP: names joined by
// ':'): GNOME's top bar, XFCE's panel, and the system tray on every other desktop.
PlatformWords platform_words_for(std::string_view current_desktop);

// The words of the desktop this process runs in, read from its environment once.
const PlatformWords& platform_words();

// "{place}, {corner}", or the place alone when the corner is unknown.
std::string place_on_screen(const PlatformWords& words);

}  // namespace vesk
