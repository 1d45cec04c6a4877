#include "auth/identity.h"
#include "auth/result_page.h"
#include "shell/run_events.h"
#include "shell/shortcut.h"
#include "shell/welcome.h"
#include "shell_fixture.h"

#include <fstream>

namespace vesk::shelltest {
namespace {

using platform::RunEvent;

class BringForwardTest : public DesktopFrame {
 protected:
  void SetUp() override {
    DesktopFrame::SetUp();
    std::lock_guard g(auth::FOCUS_LINK_ARMED_AT.lock);
    auth::FOCUS_LINK_ARMED_AT.armed_at.reset();
  }
  void sign_in() { ASSERT_TRUE(auth::save_identity(dir, auth::Identity{"m1", "o1"})); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  bool welcome_created() const { return !app->created_windows().empty(); }
};

TEST_F(BringForwardTest, NeedsWelcomeUntilIdentityOrMarker) {
  EXPECT_TRUE(shell::needs_welcome(app->app_data_dir()));
  write("welcome-done", "1");
  EXPECT_FALSE(shell::needs_welcome(app->app_data_dir()));
  fs::remove(dir / "welcome-done");
  sign_in();
  EXPECT_FALSE(shell::needs_welcome(app->app_data_dir()));
  write("identity.json", "{not json");
  EXPECT_TRUE(shell::needs_welcome(app->app_data_dir())) << "an unreadable identity counts as none";
  EXPECT_TRUE(shell::needs_welcome(std::unexpected(std::string("no home")))) << "no folder: the identity alone answers";
  EXPECT_EQ(shell::welcome_done_path(app->app_data_dir()), dir / "welcome-done");
  EXPECT_EQ(shell::welcome_done_path(std::unexpected(std::string("no home"))), std::nullopt);
}

TEST_F(BringForwardTest, WelcomeWindowIsCreatedThenBroughtForward) {
  shell::bring_forward(*app);
  ASSERT_EQ(app->created_windows().size(), 1u);
  const auto spec = app->created_windows()[0];
  EXPECT_EQ(spec.label, "welcome");
  EXPECT_EQ(spec.title, "Welcome to Vesk");
  EXPECT_EQ(spec.url, "index.html");
  EXPECT_EQ(spec.width, 560);
  EXPECT_EQ(spec.height, 480);
  EXPECT_FALSE(panel->visible());

  // Existing welcome window: shown and focused, even once it is no longer needed.
  sign_in();
  auto welcome = std::static_pointer_cast<test::FakeWindow>(app->window("welcome"));
  welcome->set_visible(false);
  welcome->set_focused(false);
  shell::bring_forward(*app);
  EXPECT_EQ(app->created_windows().size(), 1u);
  EXPECT_TRUE(welcome->visible());
  EXPECT_TRUE(welcome->focused());
  EXPECT_FALSE(panel->visible());

  // A failed show is returned and the focus not attempted; the panel is shown instead.
  welcome->fail("show");
  EXPECT_FALSE(shell::open_welcome_window(*app));
  EXPECT_EQ(welcome->count("focus"), 1u);
  shell::bring_forward(*app);
  EXPECT_TRUE(panel->visible());
}

TEST_F(BringForwardTest, FailedCreationShowsThePanel) {
  app->fail_create_window(true);
  EXPECT_FALSE(shell::open_welcome_if_needed(*app));
  shell::bring_forward(*app);
  EXPECT_TRUE(panel->visible());
}

TEST_F(BringForwardTest, SignedInShowsThePanel) {
  sign_in();
  shell::on_second_instance(*app, {"vesk", "--whatever"}, "/tmp");
  EXPECT_FALSE(welcome_created());
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(panel->focused());
}

TEST(FocusLinkTest, Matcher) {
  struct Case {
    const char* url;
    bool link;
  } cases[] = {
      {"vesk://focus", true},      {"VESK://FOCUS", true},       {"Vesk://Focus/", true},
      {"vesk://@focus", true},     {"vesk://focus:", true},      {"vesk://focus/x", false},
      {"vesk://focus//", false},   {"vesk://focus?", false},     {"vesk://focus?a=1", false},
      {"vesk://focus#", false},    {"vesk://focus/#top", false}, {"vesk://me@focus", false},
      {"vesk://:pw@focus", false}, {"vesk://focus:80", false},   {"vesk://focuss", false},
      {"vesk://%66ocus", false},   {"vesks://focus", false},     {"vesk:focus", false},
      {"vesk:///focus", false},    {"https://focus", false},     {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_focus_link(c.url), c.link) << c.url;
}

TEST_F(BringForwardTest, FocusLinkHonouredOnceWithin900Seconds) {
  sign_in();
  auth::arm_focus_link(clock->mono_now());
  clock->advance(899s);
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://focus"}});
  EXPECT_TRUE(panel->visible());

  panel->set_visible(false);
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://focus"}});
  EXPECT_FALSE(panel->visible()) << "consumed once";

  auth::arm_focus_link(clock->mono_now());
  clock->advance(900s);
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://focus"}});
  EXPECT_FALSE(panel->visible());
  auth::arm_focus_link(clock->mono_now() - 900s);  // would be too late anyway
  std::lock_guard g(auth::FOCUS_LINK_ARMED_AT.lock);
  auth::FOCUS_LINK_ARMED_AT.armed_at.reset();
}

TEST_F(BringForwardTest, OtherUrlsKeepTheArmingAndTheFirstLinkCounts) {
  sign_in();
  auth::arm_focus_link(clock->mono_now());
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://focus?x", "vesk://other"}});
  EXPECT_FALSE(panel->visible());
  {
    std::lock_guard g(auth::FOCUS_LINK_ARMED_AT.lock);
    EXPECT_TRUE(auth::FOCUS_LINK_ARMED_AT.armed_at) << "the arming stays";
  }
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://other", "vesk://FOCUS/", "vesk://focus"}});
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(panel->count("show"), 1u) << "several links, one bring-forward";
}

TEST_F(BringForwardTest, NoArmingNoBringForward) {
  sign_in();
  shell::on_run_event(*app, {RunEvent::Kind::opened, {"vesk://focus"}});
  shell::on_run_event(*app, {RunEvent::Kind::other, {}});
  EXPECT_FALSE(panel->visible());
  shell::on_run_event(*app, {RunEvent::Kind::reopen, {}});
  EXPECT_TRUE(panel->visible());
}

TEST_F(BringForwardTest, ReopenWithoutIdentityOpensTheWelcome) {
  shell::on_run_event(*app, {RunEvent::Kind::reopen, {}});
  EXPECT_TRUE(welcome_created());
  EXPECT_FALSE(panel->visible());
}

class ShortcutTest : public BringForwardTest {};

TEST_F(ShortcutTest, ShowsFocusesOrHides) {
  sign_in();
  tray->set_rect(physical_rect(1000, 0, 30, 24));
  shell::on_global_shortcut(*app, shell::ShortcutState::released);
  EXPECT_FALSE(panel->visible());

  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(panel->focused());
  EXPECT_EQ(panel->position(), (std::optional<std::pair<std::int32_t, std::int32_t>>(std::pair{835, 30})));

  panel->set_focused(false);  // another app has the focus
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(panel->focused());

  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_FALSE(panel->visible());
  EXPECT_EQ(app->payloads_of("panel-shown"), (std::vector<std::string>{"true", "false"}));
}

TEST_F(ShortcutTest, FailedQueriesShowAndAFailedHideStillRecords) {
  sign_in();
  panel->fail("is_visible");
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_EQ(panel->count("show"), 1u);
  panel->fail("is_visible", false);
  panel->fail("is_focused");
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_EQ(panel->count("show"), 2u);
  panel->fail("is_focused", false);
  panel->fail("hide");
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_FALSE(shell::PANEL_SHOWN);
}

TEST_F(ShortcutTest, WelcomeWinsAndNoPanelDoesNothing) {
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_TRUE(welcome_created());
  EXPECT_FALSE(panel->visible());

  sign_in();
  app->remove_window("welcome");
  app->remove_window("main");
  shell::on_global_shortcut(*app, shell::ShortcutState::pressed);
  EXPECT_TRUE(app->events().empty());
}

TEST(LoginLaunchTest, OnlyTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool login;
  } cases[] = {
      {{"/usr/bin/vesk", "--autostart"}, true},
      {{"/usr/bin/vesk", "--x", "--autostart", "y"}, true},
      {{"--autostart"}, true},
      {{"/usr/bin/vesk"}, false},
      {{"/usr/bin/vesk", "--autostart=1"}, false},
      {{"/usr/bin/vesk", "--AUTOSTART"}, false},
      {{"/usr/bin/vesk", " --autostart"}, false},
      {{"/usr/bin/vesk", std::string("--autostart\0", 12)}, false},
      {{"/usr/bin/vesk", "--autostart\xff"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::launched_as_login_item(c.args), c.login) << c.args.size();
}

}  // namespace
}  // namespace vesk::shelltest
