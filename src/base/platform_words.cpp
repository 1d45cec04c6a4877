#include "base/platform_words.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vesk {
bool desktop_list_has(std::string_view current_desktop, std::string_view desktop) {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  while (true) {
    const auto colon = current_desktop.find(':');
    if (same(current_desktop.substr(0, colon), desktop)) return true;
    if (colon == std::string_view::npos) return false;
    current_desktop.remove_prefix(colon + 1);
  }
}

PlatformWords platform_words_for(std::string_view current_desktop) {
  // Debian's defaults: GNOME's top bar and XFCE's top panel hold the item on their right;
  // on other desktops (Plasma's tray sits at the bottom) the desktop decides. GNOME's bar
  // shows app icons only through its AppIndicator extension, XFCE's panel through its
  // Status Tray plugin.
  if (desktop_list_has(current_desktop, "GNOME"))
    return {"computer", "the top bar", "at the top right", "the AppIndicator extension", "turn the extension on"};
  if (desktop_list_has(current_desktop, "XFCE"))
    return {"computer", "the panel", "at the top right", "a Status Tray", "add one to the panel"};
  return {"computer", "the system tray", "", "", ""};
}

const PlatformWords& platform_words() {
  static const PlatformWords words = [] {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return platform_words_for(desktop ? desktop : "");
  }();
  return words;
}

std::string place_on_screen(const PlatformWords& words) {
  return words.corner.empty() ? words.place : words.place + ", " + words.corner;
}

}  // namespace vesk
