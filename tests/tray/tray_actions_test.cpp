#include "tray/tray_actions.h"
#include "auth/identity.h"
#include "engine/engine_view.h"
#include "tray/tray_hooks.h"
#include "tray_fixture.h"

namespace vesk::traytest {
namespace {

using platform::TrayIconEvent;
using Pos = std::optional<std::pair<std::int32_t, std::int32_t>>;

class TrayActionsTest : public TrayFrame {
 protected:
  void SetUp() override {
    TrayFrame::SetUp();
    ASSERT_TRUE(auth::save_identity(dir, auth::Identity{"m-1", "o-1"}));
    tray->set_rect(shelltest::physical_rect(1000, 0, 30, 24));
  }
  void choose(std::string_view id) { tray::on_tray_menu_event(app, engine, id); }
  TrayIconEvent left_up() {
    return {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up,
            shelltest::physical_rect(1000, 0, 30, 24)};
  }
};

TEST_F(TrayActionsTest, OpenThePanelOnAScreen) {
  struct Case {
    const char* id;
    const char* screen;
  } cases[] = {
      {"open_app", "\"main\""}, {"reclaim", "\"main\""}, {"connect", "\"connect\""}, {"settings", "\"settings\""}};
  for (const auto& c : cases) {
    panel->set_visible(false);
    app->clear_events();
    choose(c.id);
    EXPECT_TRUE(panel->visible()) << c.id;
    EXPECT_EQ(panel->position(), Pos(std::pair{835, 30})) << c.id;
    EXPECT_EQ(app->payloads_of("navigate"), std::vector<std::string>{c.screen}) << c.id;
  }
}

TEST_F(TrayActionsTest, WelcomeNeededBringsOnlyTheWelcome) {
  std::filesystem::remove(dir / "identity.json");
  choose("connect");
  EXPECT_EQ(app->created_windows().size(), 1u);
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(app->payloads_of("navigate").empty());
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_FALSE(panel->visible());
}

TEST_F(TrayActionsTest, UnpinPlacesThePanelUnderTheItemAgain) {
  shell::PANEL_PINNED = true;
  panel->set_outer_position(5, 5);
  choose("unpin");
  EXPECT_FALSE(shell::PANEL_PINNED);
  EXPECT_TRUE(shell::TRAY_WAKE.try_wait());
  EXPECT_EQ(panel->position(), Pos(std::pair{835, 30}));
  EXPECT_EQ(app->payloads_of("navigate"), std::vector<std::string>{"\"main\""});
}

TEST_F(TrayActionsTest, PagesOfTheService) {
  for (const char* id : {"dash", "recap", "consent", "schedule_mine", "schedule_team"}) choose(id);
  EXPECT_EQ(app->opened_urls(), (std::vector<std::string>{"https://app.vesk.test", "https://app.vesk.test/dashboard",
                                                          "https://app.vesk.test/consent?flow=desktop",
                                                          "https://app.vesk.test/dashboard/my-schedule",
                                                          "https://app.vesk.test/dashboard/shifts"}));
  for (const auto& program : app->opened_with()) EXPECT_EQ(program, std::nullopt) << "the default browser";
}

TEST_F(TrayActionsTest, DayActionsRunOnTheEngine) {
  choose("break_start");
  EXPECT_TRUE(engine::build_engine_view(*engine).breakActive);
  choose("break_end");
  EXPECT_FALSE(engine::build_engine_view(*engine).breakActive);
  choose("end_day");
  EXPECT_EQ(engine::build_engine_view(*engine).pauseReason, "outside_shift");
  for (const char* id : {"hdr", "privacy", "nonsense", ""}) choose(id);
  EXPECT_TRUE(app->opened_urls().empty());
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST_F(TrayActionsTest, UpdateStartsTheRegisteredAction) {
  choose("update");  // nothing registered: nothing happens
  int started = 0;
  ASSERT_TRUE(app->manage(std::make_shared<tray::UpdateNowAction>(
      tray::UpdateNowAction{[&](std::shared_ptr<platform::App> a, std::shared_ptr<engine::Engine> e) {
        EXPECT_EQ(a, app);
        EXPECT_EQ(e, engine);
        ++started;
      }})));
  choose("update");
  EXPECT_EQ(started, 1);
}

TEST_F(TrayActionsTest, ClickHidesAVisiblePanel) {
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(app->payloads_of("navigate"), std::vector<std::string>{"\"main\""});
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_FALSE(panel->visible());
  EXPECT_EQ(app->payloads_of("panel-shown"), (std::vector<std::string>{"true", "false"}));
}

TEST_F(TrayActionsTest, OnlyALeftButtonRelease) {
  using E = TrayIconEvent;
  for (E e : {E{E::Kind::click, E::Button::left, E::State::down}, E{E::Kind::click, E::Button::right, E::State::up},
              E{E::Kind::double_click, E::Button::left, E::State::up}, E{E::Kind::enter}, E{E::Kind::move},
              E{E::Kind::leave}})
    tray::on_tray_icon_event(*app, e);
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(TrayActionsTest, ClickRightAfterTheBlurIsIgnored) {
  const std::uint64_t now = shell::wall_millis(*clock);
  shell::PANEL_PLACEMENT.blurred_at_ms = now - 399;
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_FALSE(panel->visible()) << "399 ms";
  shell::PANEL_PLACEMENT.blurred_at_ms = now - 400;
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_TRUE(panel->visible()) << "400 ms";
  panel->set_visible(false);
  shell::PANEL_PLACEMENT.blurred_at_ms = now + 5'000;  // the clock went back
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_FALSE(panel->visible());
}

TEST_F(TrayActionsTest, ClickWithoutARectangleUsesTheFallback) {
  auto click = left_up();
  click.rect.reset();
  tray::on_tray_icon_event(*app, click);
  EXPECT_EQ(panel->position(), Pos(std::pair{1548, 30}));
}

TEST_F(TrayActionsTest, PinnedClickLeavesThePosition) {
  shell::PANEL_PINNED = true;
  panel->set_outer_position(7, 8);
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_EQ(panel->position(), Pos(std::pair{7, 8}));
  EXPECT_TRUE(panel->focused());
}

TEST(QuitTextTest, ByTheLoginItem) {
  EXPECT_EQ(
      tray::quit_informative_text(true),
      "Vesk is not counting yet. It opens again when you next log in, and still waits for you to start your day.");
  EXPECT_EQ(tray::quit_informative_text(false),
            "Vesk is not counting yet. Open it from your applications when you want to start your day.");
  EXPECT_EQ(tray::quit_informative_text(std::unexpected(std::string("no agent"))), tray::kQuitAppsText);
}

TEST_F(TrayActionsTest, QuitExitsAtOnceUnlessWaitingForTheStart) {
  choose("quit");
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(app->confirmations().empty());
  engine->session_live = false;
  engine->state.lock()->awaiting_start = true;
  tray::quit_app(app);
  EXPECT_EQ(app->exit_codes(), (std::vector<int>{0, 0})) << "signed out";
}

TEST_F(TrayActionsTest, QuitAsksWhileWaitingForTheStart) {
  engine->state.lock()->awaiting_start = true;
  ASSERT_TRUE(app->manage(std::make_shared<tray::LoginItemProbe>(tray::LoginItemProbe{[] { return true; }})));
  app->answer_confirm(false);
  tray::quit_app(app);
  EXPECT_TRUE(app->confirmations().empty()) << "asked on the main thread";
  app->drain_main();
  ASSERT_EQ(app->confirmations().size(), 1u);
  const auto q = app->confirmations()[0];
  EXPECT_EQ(q.message, "Quit Vesk?");
  EXPECT_EQ(q.informative, tray::kQuitLoginText);
  EXPECT_EQ(q.keep_label, "Keep Vesk open");
  EXPECT_EQ(q.confirm_label, "Quit");
  EXPECT_TRUE(app->exit_codes().empty()) << "kept open";

  app->answer_confirm(true);
  tray::quit_app(app);
  app->drain_main();
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});

  app->answer_confirm(std::nullopt);  // no dialog can be shown
  tray::confirm_quit(*app, "x");
  EXPECT_EQ(app->exit_codes(), (std::vector<int>{0, 0}));
}

TEST_F(TrayActionsTest, WhileTheQuitQuestionIsOpenTheItemDoesNothing) {
  engine->state.lock()->awaiting_start = true;
  app->answer_confirm(false);
  std::size_t asked = 0;
  app->while_confirming([&] {
    ++asked;
    for (const char* id : {"start_my_day", "end_day", "break_start", "open_app", "dash", "quit"}) choose(id);
    tray::on_tray_icon_event(*app, left_up());
    tray::quit_app(app);
    app->drain_main();
  });
  tray::quit_app(app);
  app->drain_main();
  EXPECT_EQ(asked, 1u) << "one question at a time";
  EXPECT_TRUE(engine::build_engine_view(*engine).awaitingStart);
  EXPECT_FALSE(engine::build_engine_view(*engine).breakActive);
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(app->opened_urls().empty());
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(app->exit_codes().empty());

  // Answered, the item works again.
  app->while_confirming(nullptr);
  choose("start_my_day");
  EXPECT_FALSE(engine::build_engine_view(*engine).awaitingStart);
  tray::on_tray_icon_event(*app, left_up());
  EXPECT_TRUE(panel->visible());
}

TEST_F(TrayActionsTest, QuitWithoutLoginItemAnswerUsesTheShorterText) {
  engine->state.lock()->awaiting_start = true;
  tray::quit_app(app);
  app->drain_main();
  ASSERT_EQ(app->confirmations().size(), 1u);
  EXPECT_EQ(app->confirmations()[0].informative, tray::kQuitAppsText);
}

TEST_F(TrayActionsTest, BringToFrontWithoutFocus) {
  tray::bring_panel_to_front(*app, app->window("main"));
  EXPECT_EQ(panel->count("order_front"), 0u) << "on the main thread";
  app->drain_main();
  EXPECT_EQ(panel->count("order_front"), 1u);
  EXPECT_FALSE(panel->focused());
}

}  // namespace
}  // namespace vesk::traytest
