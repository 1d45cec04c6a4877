// The panel's shortcut through keybinder on the test session's X display: a key press by
// xdotool reaches the callback, and a combination another client holds is logged.
#include "platform/global_shortcut.h"
#include "platform/linux/keybinder_shortcut.h"

#include "support/child_process.h"
#include "support/log_capture.h"

// Before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

TEST(ShortcutAcceleratorTest, Texts) {
  struct Case {
    const char* text;
    const char* accelerator;  // nullptr: refused
  };
  for (auto c : {
           Case{"Alt+Super+R", "<Alt><Super>r"},
           Case{"option+command+r", "<Alt><Super>r"},
           Case{"Ctrl+Shift+F5", "<Control><Shift>F5"},
           Case{"Cmd+1", "<Super>1"},
           Case{"Hyper+R", nullptr},
           Case{"Alt+", nullptr},
           Case{"", nullptr},
           Case{"Alt+NoSuchKey", nullptr},
       }) {
    auto accelerator = linux_desktop::shortcut_accelerator(c.text);
    if (c.accelerator) {
      ASSERT_TRUE(accelerator) << c.text << ": " << accelerator.error();
      EXPECT_EQ(*accelerator, c.accelerator);
    } else {
      EXPECT_FALSE(accelerator) << c.text;
    }
  }
}

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set; run under scripts/with-test-session";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  // Runs the main loop until `done` holds or `limit` passes.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      if (!done()) g_usleep(5000);
    }
    return done();
  }
};

TEST_F(GlobalShortcutTest, APressReachesTheCallbackOncePerPress) {
  auto shortcuts = make_global_shortcut();
  int presses = 0;
  test::LogCapture log;
  register_panel_shortcut(*shortcuts, [&] { ++presses; });
  EXPECT_TRUE(log.lines().empty());
  for (int want = 1; want <= 2; ++want) {
    auto [rc, out] = test::run({"xdotool", "key", "alt+super+r"});
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(spin_until([&] { return presses >= want; })) << want;
  }
  // Neither R alone nor another modifier set fires it.
  ASSERT_EQ(test::run({"xdotool", "key", "super+r", "alt+r", "r"}).first, 0);
  ASSERT_EQ(test::run({"xdotool", "key", "alt+super+r"}).first, 0);
  ASSERT_TRUE(spin_until([&] { return presses >= 3; }));
  EXPECT_EQ(presses, 3);
}

// keybinder keeps a grab for the process's life, so this runs in a process of its own, as
// ctest runs every test.
TEST_F(GlobalShortcutTest, AShortcutAnotherClientHoldsIsLoggedAndStartUpGoesOn) {
  // The other client: a connection of its own that grabs Alt+Super+R first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode r = XKeysymToKeycode(other, XK_r);
  XGrabKey(other, r, Mod1Mask | Mod4Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto shortcuts = make_global_shortcut();
  test::LogCapture log;
  register_panel_shortcut(*shortcuts, [] {});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "panel shortcut Alt+Super+R not registered: the key combination is taken by another program");
  XCloseDisplay(other);
}

}  // namespace
}  // namespace vesk::platform
