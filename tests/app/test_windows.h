// The test windows the desktop suites put in front: a native Wayland one with a desktop file
// of its own, an X11 one (on Xwayland under Wayland), and a script's X11 one; and the installed
// agent among them.
#pragma once

#include "installed_agent.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test::e2e {

inline constexpr const char* kNativeId = "ai.vesk.test.native";
inline constexpr const char* kNativeName = "Native Test Window";
inline constexpr const char* kXId = "ai.vesk.test.xwindow";
inline constexpr const char* kXName = "X Test Window";
// A script's X11 window of no GTK application: its class comes from its file name, and its
// entry claims that class.
inline constexpr const char* kScriptId = "ai.vesk.test.notes";
inline constexpr const char* kScriptName = "HB Notes";
inline constexpr const char* kScriptProgram = "notes.py";
inline constexpr const char* kScriptClass = "Notes.py";
// evdev's left shift: a key that types nothing into the window in front.
inline constexpr const char* kShiftKey = "42";

// The installed agent in a desktop's session beside windows of the member's apps (the test
// window program), which close before the agent ends.
class AgentAmongWindows : public InstalledAgent {
 protected:
  void TearDown() override {
    windows_.clear();
    InstalledAgent::TearDown();
  }

  // The desktop entry of an application the member has installed, with the further lines
  // `more`.
  void install_entry(const std::string& id, const std::string& name, const std::string& more = "") const {
    std::ofstream(member_data_home() / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n"
        << more;
  }

  // A window of application `id` (none when empty) on the GDK backend `backend` ("wayland" or
  // "x11"), which reads the member's desktop entries; its program name `program` when given.
  void open_window(const std::string& id, const std::string& title, const std::string& backend,
                   const std::string& program = "") {
    std::vector<std::string> argv{
        "env", "GDK_BACKEND=" + backend, "XDG_DATA_HOME=" + member_data_home().string(), VESK_TEST_WINDOW, id, title};
    if (!program.empty()) argv.push_back(program);
    windows_.push_back(std::make_unique<Child>(argv));
    ASSERT_TRUE(windows_.back()->started());
  }

  // The agent started at login over a native window of the member's, once it reads that
  // window in front.
  void start_over_the_native_window() {
    open_window(kNativeId, "Native window", "wayland");
    start({"--autostart"});
    nlohmann::json s = sample_until([](const nlohmann::json& v) { return front_id(v) == kNativeId; });
    ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  }

  // The two X11 apps of the desktop suites with their entries: one found by its GTK
  // application id, and a script's window of no GTK application whose class the entry claims.
  struct EntryNamedApp {
    std::string id, name, app_id, program, claim, title;
  };
  static std::vector<EntryNamedApp> entry_named_apps() {
    return {
        {kXId, kXName, kXId, "", "", "X window"},
        {kScriptId, kScriptName, "", kScriptProgram, std::string("StartupWMClass=") + kScriptClass + "\n",
         "Notes script"},
    };
  }

  void install_entry_named_apps() const {
    for (const EntryNamedApp& app : entry_named_apps()) install_entry(app.id, app.name, app.claim);
  }

  // With the agent started, each of the two apps, its window shown, is booked under its
  // entry's Name, in the sample and in the minute's open observation. `input` is a key of the
  // member's, `shot(name)` takes a screenshot.
  void expect_entry_named_apps_booked(const std::function<void()>& input,
                                      const std::function<void(const std::string&)>& shot) {
    for (const EntryNamedApp& app : entry_named_apps()) {
      SCOPED_TRACE(app.title);
      ASSERT_NO_FATAL_FAILURE(open_window(app.app_id, app.title, "x11", app.program));
      nlohmann::json s = sample_until([&](const nlohmann::json& v) { return front_id(v) == app.id; });
      ASSERT_EQ(front_id(s), app.id) << s.dump();
      EXPECT_EQ(s["front_app"]["name"], app.name) << s.dump();
      shot(app.id);
      const nlohmann::json want = {{"id", app.id}, {"name", app.name}};
      nlohmann::json state = tick_until([&](const nlohmann::json& st) { return booked_app(st) == want; }, input);
      EXPECT_EQ(booked_app(state), want) << state.dump();
      EXPECT_EQ(state["last_app"], want) << state.dump();
    }
  }

  // The two apps' entries, then the agent started at login books each.
  void start_with_entry_named_apps(const std::function<void()>& input,
                                   const std::function<void(const std::string&)>& shot) {
    install_entry_named_apps();
    start({"--autostart"});
    expect_entry_named_apps_booked(input, shot);
  }

  std::vector<std::unique_ptr<Child>> windows_;
};

}  // namespace vesk::test::e2e
