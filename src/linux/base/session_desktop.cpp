#include "linux/base/session_desktop.h"

#include "base/platform_words.h"

#include <cstdlib>

namespace vesk::platform::linux_impl {

namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

SessionDesktop session_desktop_for(std::string_view session_type, std::string_view current_desktop,
                                   std::string_view wayland_display) {
  SessionDesktop session;
  session.wayland = session_type.empty() ? !wayland_display.empty() : desktop_list_has(session_type, "wayland");
  // A list that names both is KDE's, as the shortcut's source has it.
  if (desktop_list_has(current_desktop, "KDE"))
    session.desktop = Desktop::kde;
  else if (desktop_list_has(current_desktop, "GNOME"))
    session.desktop = Desktop::gnome;
  return session;
}

SessionDesktop session_desktop() {
  return session_desktop_for(env("XDG_SESSION_TYPE"), env("XDG_CURRENT_DESKTOP"), env("WAYLAND_DISPLAY"));
}

}  // namespace vesk::platform::linux_impl
