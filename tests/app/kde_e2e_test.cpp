// The installed agent inside KDE's KWin on Wayland (its virtual back end with Xwayland), as
// scripts/with-desktop-session kde-wayland starts it: the front app comes through our KWin
// script, idle time from the compositor's idle notifier. Input goes through KWin's fake input.
#include "bus_impostor.h"
#include "counting_member.h"
#include "installed_agent.h"
#include "support/child_process.h"
#include "support/kwin_screenshot.h"
#include "test_windows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test::e2e {
namespace {

using nlohmann::json;

class KdeWayland : public AgentAmongWindows {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-desktop-session kde-wayland";
    InstalledAgent::SetUp();
    join_desktop_session();
  }

  void TearDown() override {
    if (HasFailure()) print_logs("VESK_KWIN_LOG");
    AgentAmongWindows::TearDown();
  }

  // The agent started at login, past its welcome, over a native window of the member's, once
  // it reads that window in front.
  void start_over_the_native_window() {
    write_signed_out_member();
    install_entry(kNativeId, kNativeName);
    AgentAmongWindows::start_over_the_native_window();
  }

  // A key press and release through KWin.
  static void press_key() {
    auto [rc, out] = run({VESK_KWIN_FAKE_INPUT, "key", kShiftKey});
    ASSERT_EQ(rc, 0) << out;
  }

  static bool script_loaded() {
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                          "--method", "org.kde.kwin.Scripting.isScriptLoaded", "vesk-active-window"});
    return rc == 0 && out.find("true") != std::string::npos;
  }

  CountingMember member_;
};

TEST_F(KdeWayland, TheFrontAppComesThroughTheKWinScript) {
  install_entry(kNativeId, kNativeName);
  install_entry(kXId, kXName);
  start();

  // The welcome window is the agent's own.
  json s = sample_until([](const json& v) { return front_id(v) == "ai.vesk.desktop"; });
  EXPECT_EQ(front_id(s), "ai.vesk.desktop") << s.dump();

  // A native Wayland window, which Xwayland never sees.
  open_window(kNativeId, "Native window", "wayland");
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kNativeName);
  EXPECT_TRUE(s["on_console"].get<bool>());
  kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_native_window_in_front");

  // An X window under Xwayland moves it; the script, not the X server, names it by its
  // desktop entry.
  open_window(kXId, "X window", "x11");
  s = sample_until([](const json& v) { return front_id(v) == kXId; });
  ASSERT_EQ(front_id(s), kXId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kXName);
  kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_x_window_in_front");

  // Closing it gives the native window focus again.
  windows_.pop_back();
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();

  // Only KWin reports the window in front.
  auto [rc, out] =
      run({"gdbus", "call", "--session", "--dest", "ai.vesk.desktop.Agent", "--object-path", "/ai/vesk/desktop/Agent",
           "--method", "ai.vesk.desktop.Agent.ActiveWindow", "spoof", "org.example.Spoof", "1"});
  EXPECT_NE(rc, 0) << out;
  EXPECT_EQ(front_id(sample()), kNativeId);
}

// The X11 apps that XFCE and GNOME on Xorg book by their entries, here on Xwayland through
// the KWin script: the same ids and names.
TEST_F(KdeWayland, AnX11AppIsBookedUnderItsDesktopEntrysName) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start_with_entry_named_apps(press_key, [](const std::string& name) {
    kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_entry_named_" + name);
  });
}

TEST_F(KdeWayland, ARestartedAgentLoadsTheScriptAfresh) {
  // No first window of the agent's own takes the focus.
  ASSERT_NO_FATAL_FAILURE(start_over_the_native_window());

  // Ended without a word to KWin, as a crash ends it: its script stays loaded.
  end_with(SIGKILL);
  EXPECT_TRUE(script_loaded());

  // The window was in front all along, with no activation since: only a script loaded anew
  // tells the new run which window that is.
  start({"--autostart"});
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();
  EXPECT_TRUE(script_loaded());
}

// Whatever way the agent ends, a process that takes its name next hears of no window: the
// script goes with an agent that ends by a signal, and one left by a crash reports only to
// the connection that loaded it, and stops once another holds the name.
TEST_F(KdeWayland, AfterTheAgentEndsWhoeverTakesItsNameHearsNothing) {
  write_signed_out_member();
  install_entry(kNativeId, kNativeName);
  install_entry(kXId, kXName);
  open_window(kNativeId, "Native window", "wayland");
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    start({"--autostart"});
    json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
    ASSERT_EQ(front_id(s), kNativeId) << s.dump();
    ASSERT_TRUE(script_loaded());
    end_with(signal);
    EXPECT_EQ(script_loaded(), signal == SIGKILL);

    const fs::path log = root_ / ("impostor-" + std::to_string(signal) + ".log");
    BusImpostor impostor("ai.vesk.desktop.Agent", log);
    ASSERT_TRUE(wait_until([&] { return impostor.owns(); })) << impostor.text();
    // Activations: a window comes and goes.
    open_window(kXId, "Private subject line", "x11");
    std::this_thread::sleep_for(3s);
    windows_.pop_back();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(impostor.calls().empty()) << impostor.text();
    impostor.stop();
  }
}

// A process that holds the agent's name when the agent starts: the agent says so and waits
// behind it; once it is gone the front app comes through again.
TEST_F(KdeWayland, ANameHeldByAnotherProcessIsLoggedAndTakenOnceFree) {
  BusImpostor impostor("ai.vesk.desktop.Agent", root_ / "impostor.log");
  ASSERT_TRUE(wait_until([&] { return impostor.owns(); })) << impostor.text();
  write_signed_out_member();
  install_entry(kNativeId, kNativeName);
  open_window(kNativeId, "Native window", "wayland");
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] {
    return !log_lines("kwin script: ai.vesk.desktop.Agent is taken by another process").empty();
  })) << read_whole(log_).value_or("");
  impostor.stop();
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();
  EXPECT_TRUE(script_loaded());
}

// On KDE no process that takes GNOME Shell's name decides the front app.
TEST_F(KdeWayland, NoOtherDesktopsShellSpeaksForTheFrontApp) {
  BusImpostor shell("org.gnome.Shell", root_ / "shell.log", true);
  ASSERT_TRUE(wait_until([&] { return shell.owns(); })) << shell.text();
  ASSERT_NO_FATAL_FAILURE(start_over_the_native_window());
  for (int i = 0; i < 3; ++i) EXPECT_NE(front_id(sample()), "org.example.spoof");
  EXPECT_TRUE(shell.calls().empty()) << shell.text();
}

TEST_F(KdeWayland, IdleTimeComesFromTheCompositor) {
  start();
  // The first sample opens the agent's own Wayland connection; a key after it starts the
  // member's minute without input at a known moment.
  json s = sample_until([](const json& v) { return idle_of(v).has_value(); });
  ASSERT_TRUE(idle_of(s)) << s.dump();
  const auto pressed = Clock::now();
  press_key();
  s = sample_until([](const json& v) { return idle_of(v) == 0.0; });
  ASSERT_EQ(idle_of(s), 0.0) << s.dump();

  // A minute without input.
  s = sample_a_quiet_minute(pressed);
  ASSERT_GT(idle_of(s).value_or(0), 60) << s.dump();

  // A key brings it back to 0.
  press_key();
  s = sample_until([](const json& v) { return idle_of(v) == 0.0; }, 30s);
  EXPECT_EQ(idle_of(s), 0.0) << s.dump();
  kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_idle_ended_by_a_key");
}

// The compositor lets no client grab keys: the panel's shortcut comes from the desktop's
// GlobalShortcuts portal (xdg-desktop-portal with its KDE back end, started by the bus), and
// it fires while a native Wayland window has the focus.
TEST_F(KdeWayland, ThePanelShortcutComesFromThePortal) {
  write_signed_in_member();
  install_entry(kNativeId, kNativeName);
  start({"--autostart"});
  // The portal binds it in KWin's own shortcut service, under a component named after the
  // session, the same in every run.
  ASSERT_TRUE(wait_until([] {
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path",
                          "/kglobalaccel", "--method", "org.kde.KGlobalAccel.allComponents"});
    return rc == 0 && out.find("/component/vesk_panel") != std::string::npos;
  })) << "the portal bound no shortcut";
  open_window(kNativeId, "Native window", "wayland");
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  ASSERT_FALSE(visible_window(kPanelTitle));

  // Alt, Super and R through KWin.
  auto [rc, out] = run({VESK_KWIN_FAKE_INPUT, "key", "56", "125", "19"});
  ASSERT_EQ(rc, 0) << out;
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
  auto painted = run_script("main", R"(
    await document.fonts.ready;
    await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return 'painted';)");
  EXPECT_TRUE(painted && painted->ok);
  kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_panel_from_the_portal_shortcut");
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

// The portal ends (a crash, an update of it) and takes the agent's session with it: the
// agent makes its session again with the portal the bus starts anew, and the shortcut works
// as before.
TEST_F(KdeWayland, ThePanelShortcutComesBackAfterThePortalEnds) {
  write_signed_in_member();
  start({"--autostart"});
  auto press_shortcut = [] {
    auto [rc, out] = run({VESK_KWIN_FAKE_INPUT, "key", "56", "125", "19"});
    ASSERT_EQ(rc, 0) << out;
  };
  // This agent's own session works (the binding of an earlier run may still be listed).
  ASSERT_TRUE(wait_until([&] {
    press_shortcut();
    return wait_until([&] { return visible_window(kPanelTitle).has_value(); }, 2s);
  })) << "the shortcut showed no panel";
  auto hidden = invoke("main", "panel_hide");
  ASSERT_TRUE(hidden && hidden->ok) << (hidden ? hidden->text : "no answer");
  ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the panel stays";

  // The portal the bus started for this session, and its KDE back end.
  auto pid_of = [](const char* name) {
    auto [rc, out] =
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    // "(uint32 1234,)"
    const auto number = out.find("uint32 ");
    return rc == 0 && number != std::string::npos ? std::atoi(out.c_str() + number + 7) : 0;
  };
  const int portal = pid_of("org.freedesktop.portal.Desktop");
  for (int pid : {portal, pid_of("org.freedesktop.impl.portal.desktop.kde")}) {
    ASSERT_GT(pid, 0) << "no portal";
    ASSERT_EQ(read_whole("/proc/" + std::to_string(pid) + "/comm").value_or(""), "xdg-desktop-por\n");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
  }
  ASSERT_TRUE(wait_until([&] {
    const int now = pid_of("org.freedesktop.portal.Desktop");
    return now > 0 && now != portal;
  })) << "the agent asked no new portal for its session";

  EXPECT_TRUE(wait_until([&] {
    press_shortcut();
    return wait_until([&] { return visible_window(kPanelTitle).has_value(); }, 2s);
  })) << "the shortcut showed no panel after the portal ended";
  auto painted = run_script("main", "await document.fonts.ready; return 'painted';");
  EXPECT_TRUE(painted && painted->ok);
  kwin_screenshot(VESK_SCREENSHOT_DIR, "kde_wayland_panel_from_the_portal_shortcut_after_the_portal_ended");
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

}  // namespace
}  // namespace vesk::test::e2e
