// The test windows the desktop suites put in front: a native Wayland one with a desktop file
// of its own, and an X11 one on Xwayland; and the installed agent among them.
#pragma once

#include "installed_agent.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test::e2e {

inline constexpr const char* kNativeId = "ai.vesk.test.native";
inline constexpr const char* kNativeName = "Native Test Window";
inline constexpr const char* kXId = "ai.vesk.test.xwindow";
inline constexpr const char* kXName = "X Test Window";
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

  // The desktop entry of an application the member has installed.
  void install_entry(const std::string& id, const std::string& name) const {
    std::ofstream(member_data_home() / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
  }

  // A window of application `id` on the GDK backend `backend` ("wayland" or "x11"), which
  // reads the member's desktop entries.
  void open_window(const std::string& id, const std::string& title, const std::string& backend) {
    windows_.push_back(std::make_unique<Child>(std::vector<std::string>{
        "env", "GDK_BACKEND=" + backend, "XDG_DATA_HOME=" + member_data_home().string(), VESK_TEST_WINDOW, id, title}));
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

  std::vector<std::unique_ptr<Child>> windows_;
};

}  // namespace vesk::test::e2e
