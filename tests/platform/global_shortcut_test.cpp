// The panel's shortcut as a key grab on the test session's X display: a key press by
// xdotool reaches the callback, a change of the keyboard keeps the grab, and a combination
// another client holds is logged.
#include "platform/global_shortcut.h"
#include "linux/shortcut/x11_shortcut.h"

#include "support/child_process.h"
#include "support/log_capture.h"

// Before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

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
    auto accelerator = linux_impl::shortcut_accelerator(c.text);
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

// A change of the keyboard (another keyboard's first key, a new layout) that leaves R
// where it is: the grab is never let go while the change is handled, so a press made
// meanwhile is not lost. Another client tries to take the combination all along.
TEST_F(GlobalShortcutTest, AKeyboardChangeNeverLetsTheGrabGo) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int first = 0, last = 0, per = 0;
  XDisplayKeycodes(x, &first, &last);
  KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &per);
  ASSERT_NE(map, nullptr);
  KeyCode spare = 0;
  for (int code = last; code >= first && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - first) * per + i] == NoSymbol;
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  ASSERT_NE(spare, 0) << "no free key in the keyboard map";

  auto shortcuts = make_global_shortcut();
  int presses = 0;
  test::LogCapture log;
  register_panel_shortcut(*shortcuts, [&] { ++presses; });
  ASSERT_TRUE(log.lines().empty()) << log.lines()[0];

  std::atomic<bool> stop = false;
  std::atomic<int> taken = 0;
  std::thread other_client([&] {
    Display* other = XOpenDisplay(nullptr);
    if (!other) return;
    // Xlib's error handler is the process's: the toolkit's is put back at the end.
    static std::atomic<bool> refused;
    auto* toolkits = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused = true;
      return 0;
    });
    const KeyCode r = XKeysymToKeycode(other, XK_r);
    while (!stop) {
      refused = false;
      XGrabKey(other, r, Mod1Mask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
      XSync(other, False);
      if (!refused) {
        ++taken;
        XUngrabKey(other, r, Mod1Mask | Mod4Mask, DefaultRootWindow(other));
        XSync(other, False);
      }
    }
    XCloseDisplay(other);
    XSetErrorHandler(toolkits);
  });
  // Twenty changes of a key nobody uses, each handled by the toolkit before the next.
  static int changes;
  changes = 0;
  const gulong counting = g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                                           G_CALLBACK(+[](GdkKeymap*, gpointer) { ++changes; }), nullptr);
  int handled = 0;
  for (; handled < 20; ++handled) {
    const int seen = changes;
    KeySym sym[] = {static_cast<KeySym>(handled % 2 ? XK_F20 : XK_F21)};
    XChangeKeyboardMapping(x, spare, 1, sym, 1);
    XSync(x, False);
    if (!spin_until([&] { return changes > seen; })) break;
  }
  // The key is cleared and the other client ended whatever happened above.
  g_signal_handler_disconnect(gdk_keymap_get_for_display(gdk_display_get_default()), counting);
  KeySym none[] = {NoSymbol};
  XChangeKeyboardMapping(x, spare, 1, none, 1);
  XSync(x, False);
  stop = true;
  other_client.join();
  ASSERT_EQ(handled, 20) << "change " << handled << " did not arrive";
  EXPECT_EQ(taken, 0) << "another client took the combination while the keyboard changed";

  ASSERT_EQ(test::run({"xdotool", "key", "alt+super+r"}).first, 0);
  EXPECT_TRUE(spin_until([&] { return presses == 1; })) << "the press after the changes was lost";
}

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
  EXPECT_EQ(log.lines()[0],
            "panel shortcut Alt+Super+R not registered: the key combination is taken by another program");
  XCloseDisplay(other);
}

}  // namespace
}  // namespace vesk::platform
