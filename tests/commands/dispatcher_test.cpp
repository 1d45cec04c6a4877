// The dispatcher against the recording App and a real engine in a temporary folder: the
// exact names, the argument kinds, the shared states, and that a rejected call never ran.
#include "commands/dispatcher.h"
#include "base/atomic_file.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "platform/login_item.h"
#include "shell/panel.h"
#include "support/engine_harness.h"
#include "support/fake_app.h"
#include "support/fake_capture.h"
#include "support/temp_folder.h"
#include "support/test_base_url.h"
#include "support/test_updater_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string text;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_base_url("https://app.example.test");
    app = std::make_shared<test::FakeApp>(dir_);
    app->add_window("main");
  }
  void TearDown() override {
    app->forget_states();  // the engine holds the App
    shell::PANEL_SHOWN.store(false);
  }

  std::shared_ptr<engine::Engine> register_engine() {
    auto e = engine::load_engine(app, std::make_shared<testing::FakeCapture>());
    EXPECT_TRUE(e) << (e ? "" : e.error());
    app->manage(*e);
    return *e;
  }

  // Sends one call; `handled` tells whether the name was found.
  std::future<Answer> send(const std::string& name, const std::string& args = "{}", bool* handled = nullptr) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto result = done->get_future();
    Reply reply(name, [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    bool found =
        invoke_handler(CommandHost{app, test::test_runtime().executor()}, CommandCall{name, args, "main", reply});
    if (handled) *handled = found;
    return result;
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    auto f = send(name, args);
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return {};
    }
    return f.get();
  }
  std::string file(const std::string& name) const { return read_file(dir_ / name).value_or("<none>"); }

  std::shared_ptr<test::FakeApp> app;
  test::TempFolder folder_{"vesk-dispatch"};
  fs::path root_ = folder_.path();
  fs::path dir_ = root_ / "ai.vesk.desktop";
};

TEST_F(DispatcherTest, OnlyTheExactNamesAreFound) {
  register_engine();
  for (std::string name :
       {"Engine_state", "engine_state ", " engine_state", "engine", "update_now ", "Update_now", ""}) {
    bool handled = true;
    auto f = send(name, "{}", &handled);
    EXPECT_FALSE(handled) << '"' << name << '"';
  }
  bool handled = false;
  auto f = send("engine_state", "{}", &handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(f.get().ok);
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeTheCallReturns) {
  app->manage(std::make_shared<LastConnectUrl>());
  for (const CommandName& c : command_names()) {
    if (!c.synchronous || c.name == "app_quit" || c.name == "welcome_finish" || c.name == "open_sign_up" ||
        c.name == "auth_reopen")
      continue;
    auto f = send(std::string(c.name));
    EXPECT_EQ(f.wait_for(0s), std::future_status::ready) << c.name;
  }
}

TEST_F(DispatcherTest, AStateThatIsNotRegisteredRejectsNamingIt) {
  struct Case {
    std::string name;
    std::string param;
  };
  for (const Case& c : std::vector<Case>{{"engine_state", "engine"},
                                         {"work_day_start", "engine"},
                                         {"app_settings_get", "engine"},
                                         {"auth_waiting", "lastUrl"},
                                         {"auth_connect", "guard"},
                                         {"auth_disconnect", "guard"},
                                         {"project_set", "engine"},
                                         {"ready_ok", "engine"},
                                         {"update_now", "engine"}}) {
    Answer a = call(c.name);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_NE(a.text.find("`" + c.param + "`"), std::string::npos) << c.name << ": " << a.text;
  }
  EXPECT_EQ(call("update_now").text, "state `engine` of command `update_now` is not managed");
}

TEST_F(DispatcherTest, UpdateNowAnswersNullWhenTheRoutineEnds) {
  register_engine();
  test::set_download_host("http://127.0.0.1:9");
  // The arguments are never read; a copy that cannot replace itself opens the download page.
  Answer a = call("update_now", R"(not json)");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"http://127.0.0.1:9/desktop/mac/"});
}

TEST_F(DispatcherTest, ArgumentKindsAcceptMissingAndNullOptionalsAndRejectWrongTypesBeforeTheBodyRuns) {
  auto engine = register_engine();
  std::string before = file("engine-state.json");
  struct Case {
    std::string name;
    std::string args;
    bool ok;
  };
  const std::vector<Case> rejected = {
      {"work_day_start", R"({"startNow":"yes"})", false},
      {"work_day_start", R"({"startNow":1})", false},
      {"status_refresh", R"({"forced":"true"})", false},
      {"reclaim_answer", R"({})", false},
      {"reclaim_answer", R"({"answer":null})", false},
      {"reclaim_answer", R"({"answer":"Keep"})", false},
      {"reclaim_answer", R"({"answer":" keep"})", false},
      {"project_set", R"({"projectId":5})", false},
      {"app_settings_set", R"({})", false},
      {"app_settings_set", R"({"settings":{"hideMenuBarTime":"true"}})", false},
      {"app_settings_set", R"({"settings":null})", false},
      {"open_dashboard", R"({"path":7})", false},
      {"engine_state", R"(not json)", true},
      {"work_day_start", R"(not json)", false},
      {"work_day_start", R"([true])", false},
  };
  for (const Case& c : rejected) {
    Answer a = call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << ": " << a.text;
  }
  EXPECT_EQ(call("reclaim_answer", R"({"answer":"Keep"})").text, "unknown reclaim answer: Keep");
  EXPECT_EQ(file("engine-state.json"), before) << "no rejected call touched the engine";
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
  EXPECT_TRUE(app->opened_urls().empty());
}

TEST_F(DispatcherTest, WorkDayStartWithoutStartNowStartsTheDayAndAnswersTheView) {
  register_engine();
  for (std::string args : {R"({})", R"({"startNow":null,"extra":[1,2]})"}) {
    Answer a = call("work_day_start", args);
    ASSERT_TRUE(a.ok) << a.text;
    auto view = nlohmann::ordered_json::parse(a.text);
    EXPECT_EQ(view.size(), 52u);
    EXPECT_EQ(view.begin().key(), "todayDate");
    EXPECT_TRUE(view["manualWorkDayActive"]) << args;
    EXPECT_NE(view["dayStartedHow"], "start_now") << args;
    call("work_day_end");
  }
}

TEST_F(DispatcherTest, TwoEngineStateCallsAtOnceBothAnswer) {
  register_engine();
  auto a = send("engine_state");
  auto b = send("engine_state");
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(a.get().ok);
  EXPECT_TRUE(b.get().ok);
}

TEST_F(DispatcherTest, AppSettingsSetWritesTheFileAndAnswersTheStoredValues) {
  auto engine = register_engine();
  Answer a = call("app_settings_set", R"({"settings":{"hideMenuBarTime":true,"other":1}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"includePrivateWindows":false,"browserExplainerAcknowledged":false,"hideMenuBarTime":true})");
  EXPECT_EQ(file("settings.json"),
            "{\n  \"includePrivateWindows\": false,\n  \"browserExplainerAcknowledged\": false,\n  "
            "\"hideMenuBarTime\": true\n}");
  EXPECT_EQ(call("app_settings_get").text, a.text);
}

TEST_F(DispatcherTest, AppSettingsSetMakesADeletedFolderAgainPrivate) {
  register_engine();
  fs::remove_all(dir_);
  Answer a = call("app_settings_set", R"({"settings":{}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(dir_ / "settings.json"));
}

TEST_F(DispatcherTest, AFailedSettingsWriteKeepsTheOldFileAndTheEnginesCopy) {
  auto engine = register_engine();
  ASSERT_TRUE(call("app_settings_set", R"({"settings":{"includePrivateWindows":true}})").ok);
  std::string before = file("settings.json");
  // A file size limit below the record's size makes the write fail, whoever runs the test.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  Answer a = call("app_settings_set", R"({"settings":{"hideMenuBarTime":true}})");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("settings write: ")) << a.text;
  EXPECT_EQ(file("settings.json"), before);
  EXPECT_EQ(call("app_settings_get").text,
            R"({"includePrivateWindows":true,"browserExplainerAcknowledged":false,"hideMenuBarTime":false})");
}

TEST_F(DispatcherTest, OpenDashboardTakesOnlySiteRelativePaths) {
  struct Case {
    std::string args;
    std::optional<std::string> opened;
  };
  const std::string base = "https://app.example.test";
  for (const Case& c : std::vector<Case>{
           {R"({})", base},
           {R"({"path":null})", base},
           {R"({"path":""})", base},
           {R"({"path":"/"})", base + "/"},
           {R"({"path":"/dashboard/settings?section=privacy"})", base + "/dashboard/settings?section=privacy"},
           {R"({"path":"/a path with blanks"})", base + "/a path with blanks"},
           {R"({"path":"dashboard"})", std::nullopt},
           {R"({"path":"//x.com"})", std::nullopt},
           {R"({"path":"https://x.com"})", std::nullopt},
       }) {
    std::size_t before = app->opened_urls().size();
    Answer a = call("open_dashboard", c.args);
    auto urls = app->opened_urls();
    if (c.opened) {
      EXPECT_TRUE(a.ok) << c.args << ": " << a.text;
      EXPECT_EQ(a.text, "null");
      ASSERT_EQ(urls.size(), before + 1) << c.args;
      EXPECT_EQ(urls.back(), *c.opened);
    } else {
      EXPECT_EQ(a.text, "only site-relative paths can be opened") << c.args;
      EXPECT_EQ(urls.size(), before) << c.args;
    }
  }
}

TEST_F(DispatcherTest, PanelCommandsHideThePanelAndTellThePage) {
  register_engine();
  auto panel = std::dynamic_pointer_cast<test::FakeWindow>(app->window("main"));
  panel->set_visible(true);
  shell::PANEL_SHOWN.store(true);
  EXPECT_EQ(call("panel_shown").text, "true");
  EXPECT_EQ(call("ready_not_now").text, "null");
  EXPECT_FALSE(panel->visible());
  EXPECT_EQ(call("panel_shown").text, "false");
  EXPECT_EQ(app->payloads_of("panel-shown"), std::vector<std::string>{"false"});
  app->remove_window("main");
  EXPECT_EQ(call("panel_hide").text, "null");
}

TEST_F(DispatcherTest, WelcomeFinishWritesTheMarkerClosesTheWelcomeWindowAndShowsThePanel) {
  auto welcome = app->add_window("welcome");
  welcome->set_visible(true);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("welcome_finish").text, "null");
  EXPECT_EQ(file("welcome-done"), "1");
  EXPECT_TRUE(welcome->closed());
  EXPECT_TRUE(std::dynamic_pointer_cast<test::FakeWindow>(app->window("main"))->visible());
}

// Start at login kept in memory, every request recorded.
class RecordingLaunchAgent : public platform::LaunchAgent {
 public:
  platform::LoginItemResult enable() override {
    calls.push_back("enable");
    on = true;
    return {};
  }
  platform::LoginItemResult disable() override {
    calls.push_back("disable");
    if (fail_disable) return std::unexpected(std::string("no autostart folder"));
    on = false;
    return {};
  }
  std::expected<bool, std::string> is_enabled() override { return on; }
  bool on = false;
  bool fail_disable = false;
  std::vector<std::string> calls;
};

TEST_F(DispatcherTest, AutostartSetSwitchesAndAnswersWhatTheSystemReports) {
  auto agent = std::make_shared<RecordingLaunchAgent>();
  app->manage<platform::LaunchAgent>(agent);
  for (std::string args : {R"({})", R"({"enabled":null})", R"({"enabled":"true"})"}) {
    EXPECT_FALSE(call("autostart_set", args).ok) << args;
  }
  EXPECT_TRUE(agent->calls.empty()) << "a rejected call never reached the login item";
  EXPECT_EQ(call("autostart_set", R"({"enabled":true})").text, "true");
  EXPECT_EQ(call("autostart_enabled").text, "true");
  EXPECT_EQ(call("autostart_set", R"({"enabled":false})").text, "false");
  EXPECT_EQ(call("autostart_set", R"({"enabled":false})").text, "false");
  EXPECT_EQ(call("autostart_set", R"({"enabled":true})").text, "true");
  EXPECT_EQ(agent->calls, (std::vector<std::string>{"enable", "disable", "disable", "enable"}));
  agent->fail_disable = true;
  EXPECT_EQ(call("autostart_set", R"({"enabled":false})").text, "no autostart folder");
  EXPECT_EQ(call("autostart_off_in_windows").text, "false");
}

TEST(Reply, IsAnsweredOnceAndADroppedReplyIsRejected) {
  std::vector<std::pair<bool, std::string>> got;
  {
    Reply r("engine_state", [&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
    Reply copy = r;
    r.resolve("1");
    copy.reject("2");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].first);
  got.clear();
  {
    Reply r("break_start", [&](bool ok, std::string t) { got.emplace_back(ok, std::move(t)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, "command break_start ended without an answer");
}

}  // namespace
}  // namespace vesk::commands
