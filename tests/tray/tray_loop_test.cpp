#include "tray/tray_loop.h"
#include "engine/start_book.h"
#include "tray_fixture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <fstream>
#include <future>

namespace vesk::traytest {
namespace {

namespace asio = boost::asio;
using tray::IconKey;

// Runs `tray_loop` on the test run time and stops it at the end of the test, so a loop of
// one test never takes the wake-ups of the next.
class LoopRunner {
 public:
  void start(rt::awaitable<void> task) {
    strand_ = asio::make_strand(test::test_runtime().executor());
    asio::co_spawn(
        *strand_, std::move(task),
        asio::bind_cancellation_slot(signal_.slot(), [done = done_](std::exception_ptr) { done->set_value(); }));
  }
  ~LoopRunner() {
    if (!strand_) return;
    asio::post(*strand_, [this] { signal_.emit(asio::cancellation_type::terminal); });
    auto f = done_->get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the loop did not stop";
  }

 private:
  std::optional<asio::strand<rt::Executor>> strand_;
  asio::cancellation_signal signal_;
  std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
};

class TrayLoopTest : public TrayFrame {
 protected:
  // The loop parked after `turns` turns since it started.
  bool parked_after(std::uint64_t turns) {
    return test::eventually([&] {
      app->drain_main();
      return clock->sleepers() == 1 && clock->parks() == parks_at_start + turns;
    });
  }
  void start_loop() {
    parks_at_start = clock->parks();
    runner.start(tray::tray_loop(app, tray, engine, clock->mono_now(), tray::normal_icon_key(false)));
  }

  std::uint64_t parks_at_start = 0;
  LoopRunner runner;  // stopped before the fixture goes
};

TEST_F(TrayLoopTest, FirstTurnSetsTitleAndMenuAtOnce) {
  start_loop();
  ASSERT_TRUE(parked_after(1));
  EXPECT_EQ(tray->titles(), (std::vector<std::optional<std::string>>{"0h 02m"}));
  EXPECT_EQ(tray->menus().size(), 1u);
  EXPECT_TRUE(tray->icons().empty()) << "the key is the one drawn at start-up";
  EXPECT_EQ(clock->next_deadline(), clock->mono_now() + 45'020ms);
}

TEST_F(TrayLoopTest, TitleChangesAtTheCountedMinute) {
  start_loop();
  ASSERT_TRUE(parked_after(1));
  clock->advance(45'019ms);
  app->drain_main();
  EXPECT_EQ(tray->titles().size(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(parked_after(2));
  EXPECT_EQ(tray->titles(), (std::vector<std::optional<std::string>>{"0h 02m", "0h 03m"}));
  EXPECT_EQ(tray->menus().size(), 1u) << "the signature did not change";
}

TEST_F(TrayLoopTest, TwoWakesDuringATurnGiveExactlyOneMoreTurn) {
  start_loop();
  ASSERT_TRUE(parked_after(1));
  {
    // The next turn stops at the settings lock, in the middle of its work.
    auto hold = engine->settings.lock();
    shell::TRAY_WAKE.notify();
    ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 0; }));
    shell::TRAY_WAKE.notify();
    shell::TRAY_WAKE.notify();
  }
  ASSERT_TRUE(parked_after(3));
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait()) << "no wake-up left over";
  EXPECT_EQ(clock->parks(), parks_at_start + 3);
}

TEST_F(TrayLoopTest, ForwardersWakeTheLoop) {
  LoopRunner engine_changes;
  LoopRunner moment_changes;
  engine_changes.start(tray::forward_engine_changes(engine));
  moment_changes.start(tray::forward_moment_changes(engine));
  start_loop();
  ASSERT_TRUE(parked_after(1));
  engine->changed.notify();
  ASSERT_TRUE(parked_after(2));
  engine->moment_changed.notify();
  ASSERT_TRUE(parked_after(3));
}

class TrayTurnTest : public TrayFrame {
 protected:
  tray::TrayLoop loop_for(IconKey key = tray::normal_icon_key(false)) {
    return tray::TrayLoop(app, tray, engine, clock->mono_now(), key);
  }
};

TEST_F(TrayTurnTest, MenuIsRebuiltOnlyWhenItsSignatureChanges) {
  auto loop = loop_for();
  tray::tray_turn(loop);
  tray::tray_turn(loop);
  app->drain_main();
  ASSERT_EQ(tray->menus().size(), 1u);
  engine->state.lock()->today_idle_seconds = 77;  // not in the menu
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->menus().size(), 1u);
  shell::PANEL_PINNED = true;
  tray::tray_turn(loop);
  app->drain_main();
  ASSERT_EQ(tray->menus().size(), 2u);
  const auto menu = tray->menus().back();
  EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const auto& e) { return e.id == "unpin"; }));
  // A failed set is not tried again until the signature changes.
  tray->fail("menu");
  shell::PANEL_PINNED = false;
  tray::tray_turn(loop);
  tray::tray_turn(loop);
  app->drain_main();
  const auto calls = tray->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "menu"), 3);
}

TEST_F(TrayTurnTest, IconRedrawnOnlyForANewKey) {
  auto loop = loop_for();
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_TRUE(tray->icons().empty());
  engine->session_live = false;
  tray::tray_turn(loop);
  app->drain_main();
  ASSERT_EQ(tray->icons().size(), 1u);
  EXPECT_EQ(tray->icons()[0].width, 44u);
  EXPECT_EQ(tray->template_flags(), std::vector<bool>{false});
  EXPECT_EQ(tray->titles().back(), std::nullopt);
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->icons().size(), 1u);
  panel->set_theme(platform::Theme::dark);  // the member switched the system's theme
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->icons().size(), 2u);
  engine->session_live = true;
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->icons().size(), 3u);
  EXPECT_EQ(tray->icons().back().width, 30u);
  EXPECT_EQ(tray->template_flags().back(), true);
}

// A host reads the item's description again at each word: the words change with the state,
// never with the counted minute.
TEST_F(TrayTurnTest, StateWordsFollowTheStateAlone) {
  auto loop = loop_for();
  tray::tray_turn(loop);
  clock->advance(60s);
  tray::tray_turn(loop);
  app->drain_main();
  ASSERT_EQ(tray->titles().size(), 2u) << "the minute changed";
  EXPECT_EQ(tray->state_words(), std::vector<std::string>{"counting"});
  engine->session_live = false;
  tray::tray_turn(loop);
  tray::tray_turn(loop);
  engine->session_live = true;
  engine->state.lock()->break_active = true;
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->state_words(), (std::vector<std::string>{"counting", "signed out", "on a break"}));
}

TEST_F(TrayTurnTest, HidingTheTimeRemovesTheTitle) {
  auto loop = loop_for();
  tray::tray_turn(loop);
  engine->settings.lock()->hideMenuBarTime = true;
  tray::tray_turn(loop);
  tray::tray_turn(loop);
  engine->settings.lock()->hideMenuBarTime = false;
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(tray->titles(), (std::vector<std::optional<std::string>>{"0h 02m", std::nullopt, "0h 02m"}));
}

TEST_F(TrayTurnTest, NoticesGoToThePoster) {
  std::vector<tray::TrayNotice> posted;
  ASSERT_TRUE(app->manage(std::make_shared<tray::NoticePoster>(
      tray::NoticePoster{[&](const tray::TrayNotice& n) { posted.push_back(n); }})));
  auto loop = loop_for();
  tray::tray_turn(loop);
  engine->state.lock()->last_pause_reason = engine::PauseReason::token_expired;
  tray::tray_turn(loop);
  tray::tray_turn(loop);
  EXPECT_EQ(posted, (std::vector{tray::TrayNotice{tray::TrayNotice::Kind::StoppedCounting, 0}}));
}

class ReminderTest : public TrayTurnTest {
 protected:
  void SetUp() override {
    TrayTurnTest::SetUp();
    engine::StatusRules rules;
    rules.consent_ok = true;
    rules.scheduleMode = api::ScheduleMode::manual;
    engine->status.lock()->rules = rules;
    engine->state.lock()->awaiting_start = true;
    engine->state.lock()->last_pause_reason = engine::PauseReason::awaiting_start;
    engine::MemberStart entry;
    entry.notNowOn = *parse_date("2026-01-04");
    engine->start_book.lock()->members["m-1"] = entry;
    *engine->moment.lock() = clock->wall_now();
    tray->set_rect(shelltest::physical_rect(1000, 0, 30, 24));
  }
  engine::MemberStart entry() { return engine->start_book.lock()->members["m-1"]; }
};

TEST_F(ReminderTest, HeldBackForEightSecondsThenShownOnce) {
  auto loop = loop_for();
  EXPECT_EQ(tray::tray_turn(loop), 8'020);
  clock->advance(7'999ms);
  tray::tray_turn(loop);
  EXPECT_TRUE(app->payloads_of("reminder").empty());
  clock->advance(1ms);
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(app->payloads_of("reminder"), std::vector<std::string>{"null"});
  EXPECT_EQ(app->payloads_of("navigate"), std::vector<std::string>{"\"main\""});
  EXPECT_EQ(panel->count("order_front"), 1u);
  EXPECT_EQ(panel->count("focus"), 0u) << "the member's app keeps the keyboard";
  EXPECT_EQ(panel->position(), (std::optional<std::pair<std::int32_t, std::int32_t>>(std::pair{835, 30})));
  EXPECT_TRUE(shell::PANEL_SHOWN);
  EXPECT_TRUE(entry().reminderShown);
  EXPECT_EQ(entry().shownOn, local_date(clock->wall_now(), "UTC"));
  std::ifstream file(dir / "start-day.json");
  EXPECT_TRUE(file.good()) << "the start book is written";

  tray::tray_turn(loop);
  EXPECT_EQ(app->payloads_of("reminder").size(), 1u) << "once per local date";
}

TEST_F(ReminderTest, PinnedPanelIsBroughtForwardWhereItIs) {
  shell::PANEL_PINNED = true;
  panel->fail("order_front");
  clock->advance(8s);
  auto loop = tray::TrayLoop(app, tray, engine, clock->mono_now() - 8s, tray::normal_icon_key(true));
  tray::tray_turn(loop);
  app->drain_main();
  EXPECT_EQ(panel->count("move"), 0u);
  EXPECT_EQ(panel->count("show"), 1u) << "without a native window the panel is shown";
  EXPECT_EQ(app->payloads_of("reminder").size(), 1u);
}

TEST_F(ReminderTest, NotWhileLockedOrWithoutAnEntry) {
  auto loop = tray::TrayLoop(app, tray, engine, clock->mono_now() - 8s, tray::normal_icon_key(true));
  engine->screen_locked = true;
  tray::tray_turn(loop);
  engine->screen_locked = false;
  engine->start_book.lock()->members.clear();
  tray::tray_turn(loop);
  EXPECT_TRUE(app->payloads_of("reminder").empty());
}

TEST_F(ReminderTest, WithoutAPanelTheBookIsStillMarked) {
  app->remove_window("main");
  auto loop = tray::TrayLoop(app, tray, engine, clock->mono_now() - 8s, tray::normal_icon_key(true));
  tray::tray_turn(loop);
  EXPECT_TRUE(app->payloads_of("navigate").empty());
  EXPECT_EQ(app->payloads_of("reminder").size(), 1u);
  EXPECT_TRUE(entry().shownOn);
}

}  // namespace
}  // namespace vesk::traytest
