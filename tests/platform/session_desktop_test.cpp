// Which desktop a session runs and whether on Wayland, from its variables: one answer for the
// front app's source, the shortcut's and the shell extension.
#include "linux/base/session_desktop.h"

#include <gtest/gtest.h>

namespace vesk::platform::linux_impl {
namespace {

TEST(SessionDesktop, FromTheSessionsVariables) {
  struct Case {
    const char* type;
    const char* desktop;
    const char* wayland_display;
    SessionDesktop want;
  } cases[] = {
      {"wayland", "GNOME", "", {true, Desktop::gnome}},
      {"wayland", "ubuntu:GNOME", "wayland-0", {true, Desktop::gnome}},
      {"Wayland", "kde", "", {true, Desktop::kde}},
      {"wayland", "KDE", "", {true, Desktop::kde}},
      {"x11", "GNOME", "", {false, Desktop::gnome}},
      // A named type stands, whatever display a nested compositor left behind.
      {"x11", "KDE", "wayland-0", {false, Desktop::kde}},
      {"tty", "", "", {false, Desktop::other}},
      {"wayland", "XFCE", "", {true, Desktop::other}},
      {"wayland", "sway", "", {true, Desktop::other}},
      // No type: a Wayland display says it.
      {"", "GNOME", "wayland-0", {true, Desktop::gnome}},
      {"", "KDE", "", {false, Desktop::kde}},
      {"wayland", "GNOME-Classic:GNOME", "", {true, Desktop::gnome}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_desktop_for(c.type, c.desktop, c.wayland_display), c.want)
        << c.type << " " << c.desktop << " " << c.wayland_display;
  EXPECT_TRUE((SessionDesktop{true, Desktop::gnome}.gnome_on_wayland()));
  EXPECT_FALSE((SessionDesktop{false, Desktop::gnome}.gnome_on_wayland()));
  EXPECT_TRUE((SessionDesktop{true, Desktop::kde}.kde_on_wayland()));
  EXPECT_FALSE((SessionDesktop{true, Desktop::gnome}.kde_on_wayland()));
}

}  // namespace
}  // namespace vesk::platform::linux_impl
