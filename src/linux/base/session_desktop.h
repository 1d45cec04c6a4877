// Which desktop the session runs, and whether on Wayland: one answer for every part that
// works differently per desktop (the front app's source, the shortcut's, the shell extension).
#pragma once

#include <string_view>

namespace vesk::platform::linux_impl {

enum class Desktop { gnome, kde, other };

struct SessionDesktop {
  bool wayland = false;
  Desktop desktop = Desktop::other;

  bool operator==(const SessionDesktop&) const = default;
  bool gnome_on_wayland() const { return wayland && desktop == Desktop::gnome; }
  bool kde_on_wayland() const { return wayland && desktop == Desktop::kde; }
};

// From $XDG_SESSION_TYPE, $XDG_CURRENT_DESKTOP (names joined by ':', letter case aside) and
// $WAYLAND_DISPLAY, which counts only where the session names no type.
SessionDesktop session_desktop_for(std::string_view session_type, std::string_view current_desktop,
                                   std::string_view wayland_display);

// This process's session, from its environment.
SessionDesktop session_desktop();

}  // namespace vesk::platform::linux_impl
