#include "updater/install_gate.h"

#include "base/runtime.h"
#include "engine/engine.h"
#include "support/engine_harness.h"
#include "support/fake_capture.h"
#include "support/fake_entropy.h"
#include "updater_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vesk::updater {
namespace {

using namespace std::chrono_literals;
using R = InstallReadiness;

// busy, window, signed in, break, away offer, ended today, unsynced, consent, pause reason
constexpr std::uint8_t kNone = 255;
DayFlags flags(bool busy, bool window, bool signed_in, bool on_break, bool away, bool ended, bool unsynced,
               std::uint8_t consent, std::uint8_t reason) {
  return {busy, window, signed_in, on_break, away, ended, unsynced, consent, reason};
}

TEST(InstallReadiness, TheFirstMatchingRowGivesTheLevel) {
  struct Row {
    DayFlags f;
    R level;
    const char* why;
  };
  const std::vector<Row> rows{
      {flags(true, true, false, false, false, false, false, 2, kNone), R::busy, "busy wins over everything"},
      {flags(false, true, false, false, false, false, false, 2, kNone), R::window_shown,
       "a window wins over signed out"},
      {flags(false, false, false, true, true, false, false, 2, kNone), R::quiet, "signed out is quiet even on a break"},
      {flags(false, false, false, false, false, false, true, 2, kNone), R::quiet_unsent, "signed out with data unsent"},
      {flags(false, false, true, true, false, true, false, 1, 3), R::on_break, "a break wins over an ended day"},
      {flags(false, false, true, false, true, true, false, 1, 3), R::away_question, "the away question too"},
      {flags(false, false, true, false, false, true, false, 1, kNone), R::quiet, "the day ended today"},
      {flags(false, false, true, false, false, true, true, 1, kNone), R::quiet_unsent, "ended with data unsent"},
      {flags(false, false, true, false, false, false, false, 0, kNone), R::quiet, "consent missing"},
      {flags(false, false, true, false, false, false, false, 2, kNone), R::counting,
       "no status is not missing consent"},
      {flags(false, false, true, false, false, false, false, 1, 3), R::quiet, "outside_shift"},
      {flags(false, false, true, false, false, false, false, 1, 6), R::quiet, "manual_not_started"},
      {flags(false, false, true, false, false, false, true, 1, 8), R::quiet_unsent, "team_paused, unsent"},
      {flags(false, false, true, false, false, false, false, 1, 0), R::counting, "idle does not qualify"},
      {flags(false, false, true, false, false, false, false, 1, 4), R::counting, "break as a reason does not qualify"},
      {flags(false, false, true, false, false, false, false, 1, 7), R::counting, "awaiting_start does not qualify"},
      {flags(false, false, true, false, false, false, false, 1, 9), R::counting, "other_app_counts does not qualify"},
      {flags(false, false, true, false, false, false, false, 1, kNone), R::counting, "counting"},
  };
  for (const auto& row : rows) EXPECT_EQ(install_readiness(row.f), row.level) << row.why;
  EXPECT_FALSE(is_quiet(R::counting));
  EXPECT_TRUE(is_quiet(R::quiet_unsent));
}

Instant t0() { return test::at("2025-03-04T10:00:00Z"); }

InstallGate quiet_gate(Instant observed, bool signed_in, std::optional<Instant> last_tick,
                       SignInCapture who = {std::string("m1"), 3}) {
  return InstallGate{who, observed, last_tick, signed_in, R::quiet};
}

TEST(TurnsPair, TwoQuietTurnsPairOnlyWithinTheWindowAndTheSameSignIn) {
  ReadyObservation before;
  before.sign_in_capture = SignInCapture{std::string("m1"), 3};
  before.observed_at = t0();
  struct Row {
    InstallGate gate;
    bool pairs;
    const char* why;
  };
  const std::vector<Row> rows{
      {quiet_gate(t0() + 300s, true, t0() + 1s), true, "a tick in between"},
      {quiet_gate(t0() + 600s, true, t0() + 1s), true, "600 s is still consecutive"},
      {quiet_gate(t0() + 600s + 999ms, true, t0() + 1s), true, "600.999 s rounds toward zero"},
      {quiet_gate(t0() + 601s, true, t0() + 1s), false, "601 s apart"},
      {quiet_gate(t0() - 1s, true, t0() + 1s), false, "a clock set back"},
      {quiet_gate(t0() - 500ms, true, t0() + 1s), true, "half a second back is 0 whole seconds"},
      {quiet_gate(t0() + 300s, true, std::nullopt), false, "never ticked"},
      {quiet_gate(t0() + 300s, true, t0()), false, "the tick was not strictly later"},
      {quiet_gate(t0() + 300s, false, std::nullopt), true, "signed out needs no tick"},
      {quiet_gate(t0() + 300s, true, t0() + 1s, {std::string("m2"), 3}), false, "another member"},
      {quiet_gate(t0() + 300s, true, t0() + 1s, {std::string("m1"), 4}), false, "a new status generation"},
      {quiet_gate(t0() + 300s, false, std::nullopt, {std::nullopt, 3}), false, "signed out since"},
  };
  for (const auto& row : rows) EXPECT_EQ(turns_pair(before, row.gate), row.pairs) << row.why;
  ReadyObservation nobody{{std::nullopt, 3}, t0()};
  EXPECT_TRUE(turns_pair(nobody, quiet_gate(t0() + 10s, false, std::nullopt, {std::nullopt, 3})));
}

class GateEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<engine::Engine>(std::make_shared<engine::AppHandle>(), dir_.path(),
                                               std::make_shared<vesk::testing::FakeCapture>(),
                                               engine::EngineEnv{clock_.get(), &entropy_});
  }
  test::TempFolder dir_{"vesk-updater"};
  std::unique_ptr<rt::DrivenClock> clock_ = std::make_unique<rt::DrivenClock>(test::at("2025-03-04T10:00:00Z"));
  test::FakeEntropy entropy_;
  std::shared_ptr<engine::Engine> engine_;
};

TEST_F(GateEngine, TheGateReadsTheDayUnderTheEngineLocks) {
  {
    auto st = engine_->state.lock();
    st->member_id = "m1";
    st->last_tick_at = test::at("2025-03-04T09:59:00Z");
    st->last_pause_reason = engine::PauseReason::outside_shift;
  }
  engine_->session_live = true;
  auto gate = check_install_gate(*engine_, false, false);
  EXPECT_EQ(gate.observed_at, test::at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(gate.sign_in_capture.member_id, std::optional<std::string>("m1"));
  EXPECT_EQ(gate.last_tick_at, test::at("2025-03-04T09:59:00Z"));
  EXPECT_TRUE(gate.signed_in);
  // No status is known: consent reads 2, and outside_shift makes it quiet.
  EXPECT_EQ(gate.readiness, R::quiet);

  engine_->payloads_in_flight = 1;
  EXPECT_EQ(check_install_gate(*engine_, false, false).readiness, R::quiet_unsent);
  EXPECT_EQ(check_install_gate(*engine_, false, true).readiness, R::window_shown);
  EXPECT_EQ(check_install_gate(*engine_, true, false).readiness, R::busy);
}

TEST(PanelOrWelcomeVisible, OnlyAVisibleMainOrWelcomeWindowCounts) {
  auto dir = test::TempFolder("vesk-updater");
  auto app = std::make_shared<test::UpdaterApp>(dir.path());
  EXPECT_FALSE(panel_or_welcome_visible(*app));
  auto main = app->add_window("main");
  auto welcome = app->add_window("welcome");
  auto other = app->add_window("settings");
  other->visible = true;
  EXPECT_FALSE(panel_or_welcome_visible(*app));
  welcome->visible = true;
  EXPECT_TRUE(panel_or_welcome_visible(*app));
  welcome->visible = false;
  main->visible = true;
  main->unreadable = true;
  EXPECT_FALSE(panel_or_welcome_visible(*app)) << "an unreadable visibility counts as hidden";
  main->unreadable = false;
  EXPECT_TRUE(panel_or_welcome_visible(*app));
}

// A stand-in sync worker: answers each Flush when told to, or drops it.
TEST_F(GateEngine, TheFlushWaitIsTrueOnlyForAnAnswerInTime) {
  auto rx = std::move(*engine_->sync_rx.lock());
  ASSERT_TRUE(rx);

  // Answered: SyncNow comes first, then the Flush.
  auto waited = test::start(wait_for_engine_flush(*engine_, 30s));
  auto first = test::await(rx->recv());
  ASSERT_TRUE(first && std::holds_alternative<engine::SyncNow>(*first));
  auto second = test::await(rx->recv());
  ASSERT_TRUE(second && std::holds_alternative<engine::Flush>(*second));
  std::get<engine::Flush>(*second).reply.complete();
  EXPECT_TRUE(test::finish(std::move(waited)));

  // Dropped without an answer.
  waited = test::start(wait_for_engine_flush(*engine_, 30s));
  (void)test::await(rx->recv());
  auto dropped = test::await(rx->recv());
  dropped.reset();
  EXPECT_FALSE(test::finish(std::move(waited)));

  // Not answered before the deadline.
  auto sleepers = clock_->sleepers();
  waited = test::start(wait_for_engine_flush(*engine_, 30s));
  ASSERT_TRUE(clock_->wait_for_sleepers(sleepers + 1));
  clock_->advance(29s);
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  clock_->advance(1s);
  EXPECT_FALSE(test::finish(std::move(waited)));
  auto late = test::await(rx->recv());
  late = test::await(rx->recv());
  std::get<engine::Flush>(*late).reply.complete();  // a late answer changes nothing

  // No worker at all.
  rx->close();
  EXPECT_FALSE(test::await(wait_for_engine_flush(*engine_, 30s)));
}

}  // namespace
}  // namespace vesk::updater
