// Start at login over the real XDG autostart entry in a temporary config folder, and the
// app-service branches over a scripted service.
#include "login_item/login_item.h"
#include "platform/login_item.h"

#include "support/engine_harness.h"
#include "support/fake_app.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::login_item {
namespace {

namespace fs = std::filesystem;
using test::file_text;

class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    app = make_app(exe);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::shared_ptr<test::FakeApp> make_app(const fs::path& executable) {
    auto a = std::make_shared<test::FakeApp>(root / "data" / "ai.vesk.desktop");
    a->set_executable(executable);
    a->manage<platform::LaunchAgent>(platform::make_launch_agent({executable}));
    return a;
  }
  fs::path entry() const { return root / "config" / "autostart" / "ai.vesk.desktop.desktop"; }
  fs::path marker() const { return root / "data" / "ai.vesk.desktop" / "autostart-initialized"; }

  test::TempFolder folder{"vesk-login-item"};
  fs::path root = folder.path();
  fs::path exe = "/opt/Vesk.app/Contents/MacOS/vesk";
  std::shared_ptr<test::FakeApp> app;
};

TEST_F(LoginItemTest, NoAppServiceOnThisDesktop) {
  EXPECT_FALSE(login_item_service_available());
  EXPECT_EQ(login_item_status(), -1);
  auto registered = login_item_register(true);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "SMAppService is not available");
  EXPECT_EQ(login_item_register(false).error(), "SMAppService is not available");
}

TEST_F(LoginItemTest, OnOffOnAnswersWhatIsOnDisk) {
  ASSERT_EQ(login_item_enabled(*app), false);
  ASSERT_TRUE(set_login_item(*app));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_NE(file_text(entry()).find("\nExec=\"/opt/Vesk.app/Contents/MacOS/vesk\" --autostart\n"), std::string::npos);
  EXPECT_EQ(login_item_enabled(*app), true);

  ASSERT_TRUE(login_item_switch_off(*app));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(login_item_enabled(*app), false);
  // Off when already off still succeeds.
  ASSERT_TRUE(login_item_switch_off(*app));

  ASSERT_TRUE(set_login_item(*app));
  EXPECT_EQ(login_item_enabled(*app), true);
  // Nothing but the entry is left in the folder: the temporary was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(LoginItemTest, AnEntrySwitchedOffInTheDesktopReadsAsOffAndIsRewrittenOnSwitchOn) {
  ASSERT_TRUE(set_login_item(*app));
  std::ofstream(entry(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(login_item_enabled(*app), false);
  ASSERT_TRUE(set_login_item(*app));
  EXPECT_EQ(login_item_enabled(*app), true);
}

TEST_F(LoginItemTest, APathWithALineBreakWritesNoEntry) {
  auto odd = make_app("/home/m/two\nlines/Vesk.app/Contents/MacOS/vesk");
  auto on = set_login_item(*odd);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "autostart entry: the app's path holds a line break or another control character");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(login_item_enabled(*odd), false);
}

TEST_F(LoginItemTest, FirstRunSwitchesOnAndMarksLaterRunsLeaveTheChoiceAlone) {
  initialize_autostart(*app);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_EQ(file_text(marker()), "1");

  // The member switches it off; the next start must not switch it on again.
  ASSERT_TRUE(login_item_switch_off(*app));
  initialize_autostart(*app);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(login_item_enabled(*app), false);
}

TEST_F(LoginItemTest, TheMarkerIsWrittenEvenWhenSwitchingOnFails) {
  auto odd = make_app("/home/m/two\nlines/vesk");
  initialize_autostart(*odd);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(file_text(marker()), "1");
}

TEST_F(LoginItemTest, WithoutADataFolderTheFirstRunStepIsSkipped) {
  auto agent = platform::make_launch_agent({exe});
  platform::NoAppService none;
  initialize_autostart(LoginItems{none, *agent}, std::unexpected(std::string("no HOME")));
  EXPECT_FALSE(fs::exists(entry()));
}

// A launch agent and an app service that record what they are asked.
struct ScriptedAgent : platform::LaunchAgent {
  bool on = false;
  std::vector<std::string> asked;
  platform::LoginItemResult enable() override {
    asked.push_back("enable");
    on = true;
    return {};
  }
  platform::LoginItemResult disable() override {
    asked.push_back("disable");
    on = false;
    return {};
  }
  std::expected<bool, std::string> is_enabled() override { return on; }
};

struct ScriptedService : platform::AppService {
  std::int32_t status_now = 0;
  std::int32_t status_after_failure = 0;
  std::optional<std::string> refuse;
  mutable std::vector<std::string> asked;
  bool available() const override { return true; }
  std::int32_t status() const override { return status_now; }
  platform::LoginItemResult register_app(bool enable) override {
    asked.push_back(enable ? "register" : "unregister");
    if (refuse) {
      status_now = status_after_failure;
      return std::unexpected(*refuse);
    }
    status_now = enable ? 1 : 0;
    return {};
  }
};

TEST(LoginItemServiceTest, AlreadyRegisteredMakesNoCallAndRemovesTheAgent) {
  ScriptedAgent agent;
  agent.on = true;
  ScriptedService service;
  service.status_now = 1;
  ASSERT_TRUE(set_login_item(LoginItems{service, agent}));
  EXPECT_TRUE(service.asked.empty());
  EXPECT_EQ(agent.asked, std::vector<std::string>{"disable"});
  EXPECT_EQ(login_item_enabled(LoginItems{service, agent}), true);
}

TEST(LoginItemServiceTest, RefusedRegistration) {
  struct Case {
    std::int32_t status_after;
    bool ok;
    std::vector<std::string> agent_asked;
  };
  for (auto c : {Case{2, false, {}}, Case{0, true, {"enable"}}, Case{3, true, {"enable"}}}) {
    ScriptedAgent agent;
    ScriptedService service;
    service.refuse = "Operation not permitted";
    service.status_after_failure = c.status_after;
    test::LogCapture log;
    auto result = set_login_item(LoginItems{service, agent});
    EXPECT_EQ(result.has_value(), c.ok) << c.status_after;
    if (!c.ok) {
      EXPECT_EQ(result.error(), "Operation not permitted");
    }
    EXPECT_EQ(agent.asked, c.agent_asked) << c.status_after;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format(
                  "login item: SMAppService register failed (status {}): Operation not permitted", c.status_after)});
  }
}

TEST(LoginItemServiceTest, SwitchOffUnregistersAnEnabledServiceAndAlwaysDisablesTheAgent) {
  ScriptedAgent agent;
  ScriptedService service;
  service.status_now = 1;
  ASSERT_TRUE(login_item_switch_off(LoginItems{service, agent}));
  EXPECT_EQ(service.asked, std::vector<std::string>{"unregister"});
  EXPECT_EQ(agent.asked, std::vector<std::string>{"disable"});
  // The service's refusal stands when the agent succeeds.
  service.status_now = 1;
  service.refuse = "denied";
  EXPECT_EQ(login_item_switch_off(LoginItems{service, agent}).error(), "denied");
}

TEST(LoginItemServiceTest, Migration) {
  {  // Service already enabled: the agent goes, nothing is registered again.
    ScriptedAgent agent;
    agent.on = true;
    ScriptedService service;
    service.status_now = 1;
    migrate_login_item(LoginItems{service, agent});
    EXPECT_TRUE(service.asked.empty());
    EXPECT_FALSE(agent.on);
  }
  {  // A refused move keeps the agent and says why.
    ScriptedAgent agent;
    agent.on = true;
    ScriptedService service;
    service.refuse = "no";
    service.status_after_failure = 2;
    test::LogCapture log;
    migrate_login_item(LoginItems{service, agent});
    EXPECT_TRUE(agent.on);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "login item: SMAppService migration failed (status 2), keeping the LaunchAgent: no"});
  }
  {  // No agent on: nothing to move.
    ScriptedAgent agent;
    ScriptedService service;
    migrate_login_item(LoginItems{service, agent});
    EXPECT_TRUE(service.asked.empty());
  }
}

}  // namespace
}  // namespace vesk::login_item
