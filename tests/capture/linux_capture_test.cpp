// The Linux capture against a real X server (the test session's Xvfb with its window
// manager) and python3-dbusmock's logind on a private bus of the test's own.
#include "base/log.h"
#include "capture/activity_capture.h"
#include "capture/event_recorder.h"
#include "capture/session_fixture.h"
#include "linux/capture/idle_monitor.h"
#include "platform/capture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_session::Child;
using test_session::FakeLogind;
using test_session::run;

std::string first_line(std::string s) {
  auto nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_session::have_dbusmock()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    ASSERT_TRUE(logind_.start()) << "the logind mock did not start";
    setenv("XDG_SESSION_ID", "c1", 1);
    ASSERT_EQ(FakeLogind::ctl({"add-session", "c1", "true"}), 0);
  }
  // Window switches of tests running beside these on the same display stay out.
  ScopedEnv no_display_{"DISPLAY", nullptr};
  FakeLogind logind_;
};

TEST_F(Logind, SessionPropertiesGiveLockAndConsole) {
  auto cap = platform::make_activity_capture();
  ActivitySample s = cap->sample_activity();
  EXPECT_FALSE(s.screen_locked);
  EXPECT_TRUE(s.on_console);
  EXPECT_FALSE(s.browser_page);

  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "true"}), 0);
  s = cap->sample_activity();
  EXPECT_TRUE(s.screen_locked);
  EXPECT_TRUE(s.on_console);

  ASSERT_EQ(FakeLogind::ctl({"set", "c1", "Active", "false"}), 0);
  s = cap->sample_activity();
  EXPECT_TRUE(s.screen_locked);
  EXPECT_FALSE(s.on_console);
}

// Samples until `done` holds for one, with a generous limit; the last sample.
template <typename Done>
ActivitySample sample_until(ActivityCapture& cap, Done done) {
  ActivitySample s = cap.sample_activity();
  for (auto limit = std::chrono::steady_clock::now() + 20s; !done(s) && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(20ms);
    s = cap.sample_activity();
  }
  return s;
}

// While the system events are watched, the session's lock and console state come from
// logind's change signals: the minute's sample does not ask logind.
TEST_F(Logind, WatchedSessionStateFollowsLogindsSignalsWithoutAsking) {
  const std::string path = "/org/freedesktop/login1/session/c1";
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  const int reads = logind_.get_all_count(path);
  for (int i = 0; i < 5; ++i) {
    ActivitySample s = cap->sample_activity();
    EXPECT_FALSE(s.screen_locked);
    EXPECT_TRUE(s.on_console);
  }

  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "true"}), 0);
  ASSERT_TRUE(rec.wait_for([](const SystemEvent& e) { return std::holds_alternative<ScreenLocked>(e); }));
  EXPECT_TRUE(cap->sample_activity().screen_locked);
  ASSERT_EQ(FakeLogind::ctl({"set", "c1", "Active", "false"}), 0);
  ActivitySample s = sample_until(*cap, [](const ActivitySample& a) { return !a.on_console; });
  EXPECT_FALSE(s.on_console) << "the session's Active change was not seen";
  EXPECT_TRUE(s.screen_locked);
  EXPECT_EQ(logind_.get_all_count(path), reads);

  // Without logind nothing is known: locked and off the console, as with no session.
  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "false"}), 0);
  ASSERT_EQ(FakeLogind::ctl({"set", "c1", "Active", "true"}), 0);
  s = sample_until(*cap, [](const ActivitySample& a) { return a.on_console; });
  ASSERT_TRUE(s.on_console);
  logind_.stop();
  s = sample_until(*cap, [](const ActivitySample& a) { return !a.on_console; });
  EXPECT_TRUE(s.screen_locked);
  EXPECT_FALSE(s.on_console);
}

// A screen saver that owns its name is asked once when the watch sees it; then its signals
// keep the lock, and the minute's sample does not ask it again.
TEST_F(Logind, WatchedScreenSaverIsAskedOnceThenFollowedByItsSignals) {
  test_session::PrivateBus session;
  ASSERT_TRUE(session.start());
  ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", session.address().c_str());
  const std::string name = "org.freedesktop.ScreenSaver", path = "/org/freedesktop/ScreenSaver";
  Child saver({"/usr/bin/python3", "-m", "dbusmock", "--session", name, path, name});
  auto answer = [&](const char* value) {
    return run({"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/idle_monitor_ctl.py", name, path, "GetActive", "b", value})
        .first;
  };
  auto emit = [&](const char* value) {
    return run({"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/idle_monitor_ctl.py", name, "--emit", path, name,
                "ActiveChanged", value})
        .first;
  };
  ASSERT_EQ(answer("True"), 0);

  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  auto seen = [&](auto type) {
    return rec.wait_for([](const SystemEvent& e) { return std::holds_alternative<decltype(type)>(e); });
  };
  ASSERT_TRUE(seen(ScreenLocked{})) << "the saver's first answer was not taken";
  EXPECT_TRUE(cap->sample_activity().screen_locked);
  // It would now say inactive, but nothing asks it: the sample keeps what it last said.
  ASSERT_EQ(answer("False"), 0);
  EXPECT_TRUE(cap->sample_activity().screen_locked);
  ASSERT_EQ(emit("false"), 0);
  ASSERT_TRUE(seen(ScreenUnlocked{}));
  EXPECT_FALSE(cap->sample_activity().screen_locked);
}

TEST_F(Logind, UnknownSessionCountsAsLockedOffConsole) {
  setenv("XDG_SESSION_ID", "nosuch", 1);
  ActivitySample s = platform::make_activity_capture()->sample_activity();
  EXPECT_TRUE(s.screen_locked);
  EXPECT_FALSE(s.on_console);
}

TEST_F(Logind, PrepareForSleepGivesWillSleepThenDidWake) {
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  ASSERT_EQ(FakeLogind::ctl({"sleep", "true"}), 0);
  EXPECT_EQ(names(rec.settle(1)), (Names{"WillSleep"}));
  ASSERT_EQ(FakeLogind::ctl({"sleep", "false"}), 0);
  EXPECT_EQ(names(rec.settle(2)), (Names{"WillSleep", "DidWake"}));
}

TEST_F(Logind, LockAndUnlockAreReportedOnceEach) {
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  // The lock request, then the locker's hint: one lock.
  ASSERT_EQ(FakeLogind::ctl({"lock", "c1"}), 0);
  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "true"}), 0);
  EXPECT_EQ(names(rec.settle(1)), (Names{"ScreenLocked"}));
  ASSERT_EQ(FakeLogind::ctl({"unlock", "c1"}), 0);
  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "false"}), 0);
  EXPECT_EQ(names(rec.settle(2)), (Names{"ScreenLocked", "ScreenUnlocked"}));
  // A locker that only sets the hint.
  rec.clear();
  ASSERT_EQ(FakeLogind::ctl({"locked-hint", "c1", "true"}), 0);
  EXPECT_EQ(names(rec.settle(1)), (Names{"ScreenLocked"}));
}

TEST_F(Logind, SignalsFromAnyoneButLogindAreIgnored) {
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  const std::string me = std::to_string(getpid());
  // Broadcast and sent straight to each of our connections.
  std::string reached = FakeLogind::ctl_out(
      {"spoof", me, "PrepareForSleep", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "true"});
  ASSERT_GE(std::atoi(reached.c_str()), 1) << "no connection of ours was found on the bus";
  FakeLogind::ctl_out({"spoof", me, "Lock", "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session"});
  // The real one comes after the forged ones on the bus.
  ASSERT_EQ(FakeLogind::ctl({"sleep", "false"}), 0);
  EXPECT_EQ(names(rec.settle(1)), (Names{"DidWake"}));
}

// logind's own connection sends signals of shapes it never sends: none is read as one of
// its events, and the agent goes on.
TEST_F(Logind, SignalsOfAnotherShapeAreIgnored) {
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  const std::string manager = "/org/freedesktop/login1", session = "/org/freedesktop/login1/session/c1";
  const std::string properties = "org.freedesktop.DBus.Properties";
  struct Emit {
    std::string path, interface, member, signature, args;
  };
  for (const auto& e : std::vector<Emit>{
           {manager, "org.freedesktop.login1.Manager", "PrepareForSleep", "s", "['true']"},
           {manager, "org.freedesktop.login1.Manager", "PrepareForSleep", "u", "[7]"},
           {manager, "org.freedesktop.login1.Manager", "PrepareForSleep", "bb", "[True, True]"},
           {session, properties, "PropertiesChanged", "sa{sv}",
            "['org.freedesktop.login1.Session', {'LockedHint': True}]"},
           {session, properties, "PropertiesChanged", "sa{sv}as",
            "['org.freedesktop.login1.Session', {'LockedHint': 'yes'}, ['Other']]"},
           {session, properties, "PropertiesChanged", "s", "['org.freedesktop.login1.Session']"},
       })
    ASSERT_EQ(FakeLogind::ctl({"emit", e.path, e.interface, e.member, e.signature, e.args}), 0) << e.member;
  ASSERT_EQ(FakeLogind::ctl({"sleep", "false"}), 0);
  EXPECT_EQ(names(rec.settle(1)), (Names{"DidWake"}));
  ActivitySample s = cap->sample_activity();
  EXPECT_FALSE(s.screen_locked);
  EXPECT_TRUE(s.on_console);
}

TEST_F(Logind, SecondRegistrationReplacesTheFirst) {
  auto cap = platform::make_activity_capture();
  Recorder first, second;
  cap->watch_system_events(first.handler());
  cap->watch_system_events(second.handler());
  ASSERT_EQ(FakeLogind::ctl({"sleep", "true"}), 0);
  EXPECT_EQ(names(second.settle(1)), (Names{"WillSleep"}));
  EXPECT_TRUE(first.settle(0, 0ms).empty());
}

TEST(NoServices, MissingBusAndDisplayDegrade) {
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bus");
  ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-session-bus");
  ScopedEnv display("DISPLAY", nullptr);
  auto cap = platform::make_activity_capture();
  ActivitySample s = cap->sample_activity();
  EXPECT_TRUE(s.screen_locked);
  EXPECT_FALSE(s.on_console);
  EXPECT_FALSE(s.front_app);
  EXPECT_TRUE(std::isnan(s.idle_seconds)) << s.idle_seconds;
  Recorder rec;
  cap->watch_system_events(rec.handler());
  EXPECT_TRUE(rec.settle(0, 0ms).empty());
  // Still usable afterwards.
  EXPECT_TRUE(cap->sample_activity().screen_locked);
}

TEST(NoServices, LostDisplayDoesNotEndTheProcess) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  int n = 150;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) ++n;
  const std::string display = ":" + std::to_string(n);
  auto server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", display, "-noreset", "-nolisten", "tcp"});
  for (int i = 0; i < 300 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists("/tmp/.X11-unix/X" + std::to_string(n)));
  ScopedEnv env_display("DISPLAY", display.c_str());
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bus");
  ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-session-bus");

  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  EXPECT_GE(cap->sample_activity().idle_seconds, 0.0);
  server.reset();  // the X server goes away under both connections
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    ActivitySample s = cap->sample_activity();
    EXPECT_FALSE(s.front_app);
    EXPECT_TRUE(std::isnan(s.idle_seconds)) << s.idle_seconds;
  }
  cap.reset();
  SUCCEED() << "still running";
}

// Without a display the idle time comes from the session's idle monitor, here
// python3-dbusmock on a private session bus of the test's own.
class IdleMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_session::have_dbusmock()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    bus_ = std::make_unique<test_session::PrivateBus>();
    ASSERT_TRUE(bus_->start()) << "the private session bus did not start";
    session_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str());
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    monitors_.clear();
    bus_.reset();
    session_bus_.reset();
  }
  // A monitor that owns `name` and answers `method` with `value`.
  void start_monitor(const std::string& name, const std::string& path, const std::string& method,
                     const std::string& sig, const std::string& value) {
    monitors_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", name, path, name}));
    ASSERT_EQ(
        run({"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/idle_monitor_ctl.py", name, path, method, sig, value}).first,
        0);
  }
  std::vector<std::string> lines() const { return log_ ? log_->lines() : std::vector<std::string>{}; }

  ScopedEnv no_display_{"DISPLAY", nullptr};
  ScopedEnv no_system_bus_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bus"};
  std::optional<ScopedEnv> session_bus_;
  std::unique_ptr<test_session::PrivateBus> bus_;
  std::vector<std::unique_ptr<Child>> monitors_;
  std::optional<test::LogCapture> log_;
};

TEST_F(IdleMonitor, MutterAnswersInMilliseconds) {
  start_monitor("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t",
                "dbus.UInt64(123456)");
  EXPECT_DOUBLE_EQ(platform::make_activity_capture()->sample_activity().idle_seconds, 123.456);
  EXPECT_TRUE(lines().empty());
}

TEST_F(IdleMonitor, ScreenSaverAnswersInSeconds) {
  start_monitor("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetSessionIdleTime", "u",
                "dbus.UInt32(42)");
  EXPECT_DOUBLE_EQ(platform::make_activity_capture()->sample_activity().idle_seconds, 42.0);
  EXPECT_TRUE(lines().empty());
}

// A screen saver whose name the session's watch reports without an owner is not asked: a
// call to it would only come back as an error, every minute.
TEST_F(IdleMonitor, OnlyScreenSaversWithAnOwnerAreAsked) {
  using platform::linux_impl::kScreenSavers;
  start_monitor("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetActive", "b", "True");
  platform::linux_impl::SessionIdleMonitor monitor;
  EXPECT_TRUE(monitor.screen_saver_active()) << "before the watch reports, every saver is asked";
  for (std::size_t i = 0; i < std::size(kScreenSavers); ++i) monitor.owners.set(i, false);
  EXPECT_FALSE(monitor.screen_saver_active()) << "a saver reported without an owner was asked";
  monitor.owners.set(std::size(kScreenSavers) - 1, true);
  EXPECT_TRUE(monitor.screen_saver_active());
  monitor.owners.forget();
  EXPECT_TRUE(monitor.screen_saver_active());
}

TEST_F(IdleMonitor, MutterIsAskedBeforeTheScreenSaver) {
  start_monitor("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetSessionIdleTime", "u",
                "dbus.UInt32(42)");
  start_monitor("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "t",
                "dbus.UInt64(1500)");
  EXPECT_DOUBLE_EQ(platform::make_activity_capture()->sample_activity().idle_seconds, 1.5);
}

// Monitors that answer with another type than theirs: no such answer is read as a number
// of milliseconds or seconds; the next monitor, or none, counts.
TEST_F(IdleMonitor, AnAnswerOfAnotherTypeIsNoAnswer) {
  start_monitor("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime", "s", "'1500'");
  start_monitor("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetSessionIdleTime", "t",
                "dbus.UInt64(7)");
  ASSERT_EQ(run({"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/idle_monitor_ctl.py", "org.freedesktop.ScreenSaver",
                 "/org/freedesktop/ScreenSaver", "GetActive", "s", "'yes'"})
                .first,
            0);
  auto cap = platform::make_activity_capture();
  EXPECT_TRUE(std::isnan(cap->sample_activity().idle_seconds));
  platform::linux_impl::SessionIdleMonitor monitor;
  EXPECT_FALSE(monitor.screen_saver_active());
}

TEST_F(IdleMonitor, NoMonitorIsNotANumberLoggedOnce) {
  // A name owner without the method is no answer either.
  monitors_.push_back(std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "org.freedesktop.ScreenSaver",
                               "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"}));
  ASSERT_EQ(
      run({"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/idle_monitor_ctl.py", "org.freedesktop.ScreenSaver"}).first, 0);
  auto cap = platform::make_activity_capture();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(cap->sample_activity().idle_seconds));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "idle time unknown: neither the X server nor an idle monitor on the session bus answers"}));
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set; run under scripts/with-test-session";
    // No logind here: the desktop side must not need it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bus", 1);
  }

  // Opens an xmessage window with its own instance name; its window id.
  std::string open_window(const std::string& instance) {
    windows_.push_back(std::make_unique<Child>(std::vector<std::string>{"xmessage", "-name", instance, instance}));
    auto [rc, out] = run({"xdotool", "search", "--sync", "--classname", instance});
    EXPECT_EQ(rc, 0);
    return first_line(out);
  }

  std::string active_window() { return first_line(run({"xdotool", "getactivewindow"}).second); }

  std::vector<std::unique_ptr<Child>> windows_;
};

TEST_F(Desktop, SwitchingTheActiveWindowDeliversOneActivation) {
  std::string editor = open_window("vesk-editor");
  std::string notes = open_window("vesk-notes");
  ASSERT_FALSE(editor.empty());
  ASSERT_FALSE(notes.empty());
  // A desktop-entry id on one window; another application class on the other.
  ASSERT_EQ(run({"xprop", "-id", editor, "-f", "_GTK_APPLICATION_ID", "8u", "-set", "_GTK_APPLICATION_ID",
                 " Org.Example.Editor "})
                .first,
            0);
  ASSERT_EQ(run({"xdotool", "set_window", "--class", "Vesk Notes", notes}).first, 0);
  const AppIdentity editor_app{"org.example.editor", "Xmessage"};
  const AppIdentity notes_app{"vesk notes", "Vesk Notes"};

  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());

  bool editor_first = active_window() != editor;
  const std::string& a = editor_first ? editor : notes;
  const std::string& b = editor_first ? notes : editor;
  const AppIdentity& a_app = editor_first ? editor_app : notes_app;
  const AppIdentity& b_app = editor_first ? notes_app : editor_app;

  // Only activations of our two windows count: other tests may use the display too.
  auto ours = [&](std::vector<SystemEvent> events) {
    std::vector<AppIdentity> apps;
    for (auto& e : events)
      if (auto* act = std::get_if<AppActivated>(&e))
        if (act->app == editor_app || act->app == notes_app) apps.push_back(act->app);
    return apps;
  };

  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", a}).first, 0);
  EXPECT_EQ(ours(rec.settle(1)), std::vector<AppIdentity>{a_app});
  EXPECT_EQ(cap->sample_activity().front_app, a_app);

  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", b}).first, 0);
  EXPECT_EQ(ours(rec.settle(2)), (std::vector<AppIdentity>{a_app, b_app}));
  EXPECT_EQ(cap->sample_activity().front_app, b_app);
}

// A window's application is read once while it stays in front; a new class shows once the
// active window changed, and at once where nothing watches the active window.
TEST_F(Desktop, TheFrontAppIsReadAgainOnceTheActiveWindowChanged) {
  std::string editor = open_window("vesk-cache-editor");
  std::string notes = open_window("vesk-cache-notes");
  ASSERT_FALSE(editor.empty());
  ASSERT_FALSE(notes.empty());
  ASSERT_EQ(run({"xdotool", "set_window", "--class", "Vesk Editor", editor}).first, 0);
  ASSERT_EQ(run({"xdotool", "set_window", "--class", "Vesk Notes", notes}).first, 0);
  const AppIdentity editor_app{"vesk editor", "Vesk Editor"};
  const AppIdentity notes_app{"vesk notes", "Vesk Notes"};
  const AppIdentity renamed_app{"vesk renamed", "Vesk Renamed"};

  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  auto activated = [&](const AppIdentity& app) {
    return rec.wait_for([&](const SystemEvent& e) {
      auto* act = std::get_if<AppActivated>(&e);
      return act && act->app == app;
    });
  };
  auto activate = [&](const std::string& window) { return run({"xdotool", "windowactivate", "--sync", window}).first; };

  ASSERT_EQ(activate(editor), 0);
  ASSERT_TRUE(activated(editor_app));
  EXPECT_EQ(cap->sample_activity().front_app, editor_app);
  ASSERT_EQ(run({"xdotool", "set_window", "--class", "Vesk Renamed", editor}).first, 0);
  // Away and back between two samples: the sample finds the same window as before.
  ASSERT_EQ(activate(notes), 0);
  ASSERT_TRUE(activated(notes_app));
  ASSERT_EQ(activate(editor), 0);
  ASSERT_TRUE(activated(renamed_app));
  EXPECT_EQ(cap->sample_activity().front_app, renamed_app);

  auto unwatched = platform::make_activity_capture();
  EXPECT_EQ(unwatched->sample_activity().front_app, renamed_app);
  ASSERT_EQ(run({"xdotool", "set_window", "--class", "Vesk Editor", editor}).first, 0);
  EXPECT_EQ(unwatched->sample_activity().front_app, editor_app);
}

TEST_F(Desktop, IdleGrowsWithoutInputAndDropsAfterInput) {
  auto cap = platform::make_activity_capture();
  // Another test on the same display may type meanwhile; a quiet stretch is enough.
  bool grew = false;
  for (int attempt = 0; attempt < 4 && !grew; ++attempt) {
    double before = cap->sample_activity().idle_seconds;
    std::this_thread::sleep_for(1200ms);
    double after = cap->sample_activity().idle_seconds;
    grew = after >= before + 1.0;
  }
  EXPECT_TRUE(grew);
  double quiet = cap->sample_activity().idle_seconds;
  EXPECT_GE(quiet, 1.0);
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "5", "5"}).first, 0);
  EXPECT_LT(cap->sample_activity().idle_seconds, 0.5);
}

}  // namespace
}  // namespace vesk::capture
