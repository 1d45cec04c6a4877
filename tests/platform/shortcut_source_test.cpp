// Which source gives a session its global shortcuts, and the portal's form of our shortcut.
#include "linux/shortcut/portal_shortcut.h"
#include "platform/global_shortcut.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

TEST(ShortcutSourceTest, ChosenBySession) {
  struct Case {
    const char* type;
    const char* desktop;
    ShortcutSource source;
  };
  for (auto c : {
           Case{"x11", "KDE", ShortcutSource::x11_grab},
           Case{"x11", "GNOME", ShortcutSource::x11_grab},
           Case{"", "KDE", ShortcutSource::x11_grab},
           Case{"wayland", "KDE", ShortcutSource::portal},
           Case{"Wayland", "kde", ShortcutSource::portal},
           Case{"wayland", "ubuntu:GNOME", ShortcutSource::gnome_extension},
           Case{"wayland", "GNOME-Classic:GNOME", ShortcutSource::gnome_extension},
           Case{"wayland", "XFCE", ShortcutSource::x11_grab},
           Case{"wayland", "", ShortcutSource::x11_grab},
           Case{"tty", "", ShortcutSource::x11_grab},
       }) {
    EXPECT_EQ(shortcut_source_for(c.type, c.desktop), c.source) << c.type << " " << c.desktop;
  }
}

TEST(ShortcutSourceTest, PortalTrigger) {
  EXPECT_EQ(linux_impl::portal_trigger("Alt+Super+R"), "ALT+LOGO+r");
  EXPECT_EQ(linux_impl::portal_trigger("Ctrl+Shift+F5"), "CTRL+SHIFT+F5");
  EXPECT_FALSE(linux_impl::portal_trigger("Hyper+R"));
}

}  // namespace
}  // namespace vesk::platform
