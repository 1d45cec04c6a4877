// Which of the session's displays GTK uses. Under Wayland the agent runs on Xwayland: only
// there can it place its panel, keep it above the others, keep it off the taskbar and grab
// its shortcut.
#pragma once

namespace vesk::platform::linux_impl {

// Beside GDK_BACKEND, the value the agent set it to: it survives an exec into a new agent,
// which then tells its own setting from the member's.
inline constexpr const char* kGdkBackendMarker = "VESK_SET_GDK_BACKEND";

// Before GTK starts: GDK_BACKEND=x11 when an X display is there and GDK_BACKEND is unset
// (a member's own choice stays; one the agent made before an exec into itself is cleared
// first). True when it was set here.
bool prefer_x11_backend();

// Whether prefer_x11_backend set it: the programs the agent starts do not inherit it then,
// so a browser it opens picks its own display. The marker is never passed on.
bool gdk_backend_set_by_agent();

}  // namespace vesk::platform::linux_impl
