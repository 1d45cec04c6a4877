// How the X11 path names a window's application by the installed desktop entries: real
// windows on the test session's X server, entries in folders of the test's own named by
// XDG_DATA_HOME and XDG_DATA_DIRS.
#include "capture/activity_capture.h"
#include "capture/event_recorder.h"
#include "capture/session_fixture.h"
#include "linux/capture/app_entries.h"
#include "linux/capture/focus_source.h"
#include "linux/capture/x11_desktop.h"
#include "platform/capture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_session::Child;
using test_session::run;

std::string first_of(const std::string& lines) { return lines.substr(0, lines.find('\n')); }

class X11AppNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set; run under scripts/with-test-session";
    // No logind here: naming must not need it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bus", 1);
    char tmpl[] = "/tmp/vesk-app-names.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
    // A relative folder is no part of the search path.
    setenv("XDG_DATA_DIRS", ((root_ / "vendor").string() + ":relative:" + (root_ / "system").string()).c_str(), 1);
  }

  void TearDown() override {
    windows_.clear();
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // Writes the entry `path` below the applications folder of `data` ("home", "vendor" or
  // "system") whole, as installers do.
  void entry(const std::string& data, const std::string& path, const std::string& keys) {
    const fs::path file = root_ / data / "applications" / path;
    fs::create_directories(file.parent_path());
    const fs::path partial = file.string() + ".part";
    std::ofstream(partial, std::ios::binary) << "[Desktop Entry]\nType=Application\n" << keys;
    fs::rename(partial, file);
  }

  // Opens an xmessage window; its window id.
  std::string open_window(const std::string& instance) {
    windows_.push_back(std::make_unique<Child>(std::vector<std::string>{"xmessage", "-name", instance, instance}));
    auto [rc, out] = run({"xdotool", "search", "--sync", "--classname", instance});
    EXPECT_EQ(rc, 0);
    return first_of(out);
  }

  // Gives `window` the toolkit's application id `app_id` (none when empty) and the WM_CLASS
  // `instance`, `wm_class`.
  static void dress(const std::string& window, const std::string& app_id, const std::string& instance,
                    const std::string& wm_class) {
    if (app_id.empty())
      ASSERT_EQ(run({"xprop", "-id", window, "-remove", "_GTK_APPLICATION_ID"}).first, 0);
    else
      ASSERT_EQ(
          run({"xprop", "-id", window, "-f", "_GTK_APPLICATION_ID", "8u", "-set", "_GTK_APPLICATION_ID", app_id}).first,
          0);
    ASSERT_EQ(run({"xdotool", "set_window", "--classname", instance, "--class", wm_class, window}).first, 0);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::unique_ptr<Child>> windows_;
};

TEST_F(X11AppNames, AWindowIsNamedByItsDesktopEntry) {
  // The toolkit's id, and the class an entry claims.
  entry("system", "org.hb.Notes.desktop", "Name=HB Notes\nExec=/bin/true\nStartupWMClass=Notes.py\n");
  // A browser's entry claims nothing: its id is the class.
  entry("system", "google-chrome.desktop", "Name=Google Chrome\nExec=/bin/true\n");
  entry("system", "toolbox-app.desktop", "Name=Tool Box\nExec=/bin/true\nStartupWMClass=ToolBox\n");
  // A web app's own window: its instance is the entry's claim, its class the browser's.
  entry("system", "chrome-crx_docs-Default.desktop", "Name=Docs\nExec=/bin/true\nStartupWMClass=crx_docs\n");
  // Two claims of one class: the entry the menus show wins over a hidden handler.
  entry("system", "aa-mail-handler.desktop",
        "Name=Mail URL Handler\nExec=/bin/true\nNoDisplay=true\nStartupWMClass=Mail\n");
  entry("system", "zz-mail.desktop", "Name=Mail\nExec=/bin/true\nStartupWMClass=Mail\n");
  entry("system", "settings-helper.desktop", "Name=Settings Helper\nExec=/bin/true\nNoDisplay=true\n");
  // Deleted for this member, installed for all.
  entry("home", "editor.desktop", "Name=Editor\nExec=/bin/true\nHidden=true\n");
  entry("system", "editor.desktop", "Name=Text Editor\nExec=/bin/true\nStartupWMClass=Editor\n");
  // The member's own copy before the system's.
  entry("home", "calc.desktop", "Name=Home Calc\nExec=/bin/true\n");
  entry("system", "calc.desktop", "Name=System Calc\nExec=/bin/true\n");
  entry("vendor", "vendor/viewer.desktop", "Name=Viewer\nExec=/bin/true\n");
  entry("system", "org.hb.Nameless.desktop", "Exec=/bin/true\nStartupWMClass=Nameless\n");
  entry("system", "org.hb.Broken.desktop",
        "Name=Br\xff"
        "oken\nExec=/bin/true\nStartupWMClass=Broken\n");
  // Its program is not installed: no desktop offers it.
  entry("system", "ghost.desktop", "Name=Ghost App\nExec=/nonexistent/ghost\nStartupWMClass=Ghost\n");

  struct Case {
    const char* what;
    std::string app_id, instance, wm_class;
    AppIdentity want;
  };
  const std::vector<Case> cases = {
      {"the application id's entry", "org.hb.Notes", "notes", "Notes", {"org.hb.notes", "HB Notes"}},
      {"the application id's entry, case folded", "ORG.HB.NOTES", "notes", "Notes", {"org.hb.notes", "HB Notes"}},
      {"the class an entry claims", "", "notes.py", "Notes.py", {"org.hb.notes", "HB Notes"}},
      {"an application id without an entry, its class claimed",
       "org.hb.Other",
       "x",
       "Notes.py",
       {"org.hb.notes", "HB Notes"}},
      {"an application id without an entry",
       "org.hb.Unlisted",
       "unlisted",
       "Unlisted",
       {"org.hb.unlisted", "Unlisted"}},
      {"the class as the entry's id, case folded", "", "chrome", "Google-chrome", {"google-chrome", "Google Chrome"}},
      {"the claim case folded", "", "tool", "TOOLBOX", {"toolbox-app", "Tool Box"}},
      {"the instance before the class", "", "crx_docs", "Google-chrome", {"chrome-crx_docs-default", "Docs"}},
      {"a shown entry before a NoDisplay one", "", "mail", "Mail", {"zz-mail", "Mail"}},
      {"a NoDisplay entry alone", "", "settings-helper", "Settings-helper", {"settings-helper", "Settings Helper"}},
      {"a Hidden entry hides the system's", "", "editor", "Editor", {"editor", "Editor"}},
      {"the member's folder first", "", "calc", "Calc", {"calc", "Home Calc"}},
      {"an entry in a subfolder", "", "viewer", "vendor-viewer", {"vendor-viewer", "Viewer"}},
      {"an entry without a Name", "", "nameless", "Nameless", {"org.hb.nameless", "Nameless"}},
      {"an entry whose Name is not UTF-8", "", "broken", "Broken", {"org.hb.broken", "Broken"}},
      {"an entry whose program is missing", "", "ghost", "Ghost", {"ghost", "Ghost"}},
      {"no entry", "", "plain", "Plain Tool", {"plain tool", "Plain Tool"}},
      {"a class that is not UTF-8", "", "cafe", "Caf\xe9", {"caf\xef\xbf\xbd", "Caf\xef\xbf\xbd"}},
  };

  const std::string window = open_window("vesk-app-names");
  ASSERT_FALSE(window.empty());
  auto desktop = platform::linux_impl::XDesktop::open(std::make_shared<platform::linux_impl::AppEntries>());
  ASSERT_NE(desktop, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dress(window, c.app_id, c.instance, c.wm_class);
    auto app = desktop->window_app(std::stoul(window));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, c.want.id);
    EXPECT_EQ(app->name, c.want.name);
  }

  // The Wayland paths take the same Name of an entry, and none where it has none.
  using platform::linux_impl::desktop_entry_name;
  EXPECT_EQ(desktop_entry_name("org.hb.Notes"), "HB Notes");
  EXPECT_EQ(desktop_entry_name("org.hb.Nameless"), std::nullopt);
  EXPECT_EQ(desktop_entry_name("org.hb.Broken"), std::nullopt);
}

// Entries installed, changed and removed while the agent runs, even while the window stays in
// front: the minute's sample names the window by what is installed now.
TEST_F(X11AppNames, TheNameFollowsTheEntriesAsTheyChange) {
  const std::string window = open_window("vesk-app-later");
  ASSERT_FALSE(window.empty());
  dress(window, "", "later", "Later");
  // Watched, as the agent watches: the sample keeps a window's app while it stays in front.
  auto cap = platform::make_activity_capture();
  Recorder rec;
  cap->watch_system_events(rec.handler());
  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", window}).first, 0);
  auto named = [&](const AppIdentity& want) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cap->sample_activity().front_app != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  const AppIdentity by_class{"later", "Later"};
  ASSERT_TRUE(named(by_class));

  // The member's applications folder did not exist before.
  entry("home", "org.hb.Later.desktop", "Name=Later Notes\nExec=/bin/true\nStartupWMClass=Later\n");
  EXPECT_TRUE(named({"org.hb.later", "Later Notes"}));

  entry("home", "org.hb.Later.desktop", "Name=Later Notes 2\nExec=/bin/true\nStartupWMClass=Later\n");
  EXPECT_TRUE(named({"org.hb.later", "Later Notes 2"}));

  fs::remove(root_ / "home" / "applications" / "org.hb.Later.desktop");
  EXPECT_TRUE(named(by_class));
}

}  // namespace
}  // namespace vesk::capture
