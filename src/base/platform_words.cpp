#include "base/platform_words.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vesk {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool names(std::string_view current_desktop, std::string_view desktop) {
  for (std::size_t start = 0; start <= current_desktop.size();) {
    std::size_t colon = current_desktop.find(':', start);
    if (same_name(current_desktop.substr(start, colon - start), desktop)) return true;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return false;
}

}  // namespace

PlatformWords platform_words_for(std::string_view current_desktop) {
  // Debian's defaults: GNOME's top bar and XFCE's top panel hold the item on their right;
  // on other desktops (Plasma's tray sits at the bottom) the desktop decides.
  if (names(current_desktop, "GNOME")) return {"computer", "the top bar", "at the top right"};
  if (names(current_desktop, "XFCE")) return {"computer", "the panel", "at the top right"};
  return {"computer", "the system tray", ""};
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
