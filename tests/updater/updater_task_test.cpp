#include "updater/updater_task.h"

#include "task_fixture.h"
#include "updater/install_gate.h"
#include "updater/updater_setup.h"

#include <gtest/gtest.h>

namespace vesk::updater {
namespace {

using namespace std::chrono_literals;
using Mode = test::StandInWorker::Mode;

class UpdaterTask : public test::UpdaterFrame {
 protected:
  // Starts the task and runs its first turn (120 s after the start).
  void start_task() {
    rt::spawn(test::test_runtime().executor(), updater_task(ctx_));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(120s);
    end_of_turn(1);
  }
  // Waits until the turn parked its pause (`sleepers` in all, flush deadlines included).
  void end_of_turn(std::size_t sleepers) { ASSERT_TRUE(clock_->wait_for_sleepers(sleepers, 30s)); }
  // The next turn, 300 s after the previous one ended.
  void next_turn(std::size_t sleepers_after = 1) {
    clock_->advance(300s);
    end_of_turn(sleepers_after);
  }
  std::size_t installs() const { return app_->restarts().size(); }
};

TEST_F(UpdaterTask, TheFirstCheckComesAfter120sAndTwoQuietTurnsInstallWhenSignedOut) {
  offer();
  rt::spawn(test::test_runtime().executor(), updater_task(ctx_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(119s);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_TRUE(host_.service.requests().empty());
  clock_->advance(1s);
  end_of_turn(1);
  EXPECT_EQ(host_.service.requests("GET", std::string(kManifestPath)).size(), 1u);
  EXPECT_EQ(updater_lines(), std::vector<std::string>{"updater: 0.9.0 ready"});
  EXPECT_EQ(installs(), 0u);

  next_turn(2);  // the pair: flush (its deadline still parked), install
  EXPECT_EQ(worker_.flushes(), 1u);
  EXPECT_EQ(installs(), 1u);
  EXPECT_TRUE(marker().starts_with("quiet "));
  EXPECT_FALSE(state_->slot);
  EXPECT_EQ(host_.service.requests("GET", std::string(kManifestPath)).size(), 1u) << "no second check yet";
}

TEST_F(UpdaterTask, ATurnThatIsNotQuietBreaksThePair) {
  offer();
  sign_in();
  start_task();  // quiet
  tick();
  engine_->state.lock()->last_pause_reason.reset();  // counting
  next_turn();
  tick();
  engine_->state.lock()->last_pause_reason = engine::PauseReason::outside_shift;
  next_turn();  // quiet again: a new first turn
  EXPECT_EQ(installs(), 0u);
  EXPECT_EQ(worker_.flushes(), 0u);
  clock_->advance(10s);
  tick();
  clock_->advance(290s);
  end_of_turn(2);
  EXPECT_EQ(installs(), 1u);
}

TEST_F(UpdaterTask, QuietTurns601sApartDoNotPair) {
  offer();
  start_task();
  clock_->set_wall(clock_->wall_now() + 301s);  // the machine slept
  next_turn();
  EXPECT_EQ(installs(), 0u);
  next_turn(2);
  EXPECT_EQ(installs(), 1u);
}

TEST_F(UpdaterTask, SignedInWithoutATickInBetweenDoesNotInstall) {
  offer();
  sign_in();
  start_task();
  next_turn();
  next_turn();
  EXPECT_EQ(installs(), 0u);
  clock_->advance(10s);
  tick();
  clock_->advance(290s);
  end_of_turn(2);
  EXPECT_EQ(installs(), 1u);
}

TEST_F(UpdaterTask, DataUnsentPairsButInstallsOnlyWhenTheFlushLeavesNothing) {
  offer();
  engine_->state.lock()->active_seconds_delta = 60;  // level 5
  start_task();
  next_turn(2);  // paired, flushed, still unsent at the last look
  EXPECT_EQ(worker_.flushes(), 1u);
  EXPECT_EQ(installs(), 0u);
  EXPECT_TRUE(state_->slot) << "a give-up keeps the pending update";

  worker_.on_flush([this] { engine_->state.lock()->active_seconds_delta = 0; });
  next_turn();  // a new first turn: the give-up cleared the observation
  next_turn(2);
  EXPECT_EQ(worker_.flushes(), 2u);
  EXPECT_EQ(installs(), 1u);
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{"updater: 0.9.0 ready", "updater: 0.9.0 installed, restarting"}))
      << "the give-up was silent";
}

TEST_F(UpdaterTask, WhatHappensDuringTheFlushStopsTheInstallSilently) {
  struct Row {
    const char* what;
    std::function<void(test::UpdaterFrame&)> during_flush;
    Mode mode;
    std::size_t sleepers;
  };
  async::AsyncMutex::Guard held;
  const std::vector<Row> rows{
      {"a sign-in starts", [&](test::UpdaterFrame&) { held = connect_->try_lock(); }, Mode::answer, 2},
      {"a sign-out starts", [&](test::UpdaterFrame&) { held = sign_out_->try_lock(); }, Mode::answer, 2},
      {"the panel opens", [&](test::UpdaterFrame&) { app_->add_window("main")->visible = true; }, Mode::answer, 2},
      {"the worker drops the flush", [](test::UpdaterFrame&) {}, Mode::drop, 2},
  };
  offer();
  start_task();  // the first quiet turn of a pair
  for (const auto& row : rows) {
    worker_.set_mode(row.mode);
    worker_.on_flush([&] { row.during_flush(*this); });
    next_turn(row.sleepers);
    EXPECT_EQ(installs(), 0u) << row.what;
    EXPECT_TRUE(state_->slot) << row.what;
    held.release();
    if (auto w = app_->window("main")) std::static_pointer_cast<test::UpdaterWindow>(w)->visible = false;
    worker_.set_mode(Mode::answer);
    worker_.on_flush({});
    next_turn();  // the give-up cleared the observation: a new first turn
  }
  EXPECT_FALSE(connect_->is_locked()) << "the updater released the guard it took";
  EXPECT_FALSE(sign_out_->is_locked());
  EXPECT_EQ(updater_lines(), std::vector<std::string>{"updater: 0.9.0 ready"});
}

TEST_F(UpdaterTask, AGuardHeldAtTheGateCountsAsBusy) {
  offer();
  auto held = sign_out_->try_lock();
  start_task();
  next_turn();
  next_turn();
  EXPECT_EQ(installs(), 0u);
  EXPECT_EQ(worker_.flushes(), 0u);
  held.release();
  next_turn();
  next_turn(2);
  EXPECT_EQ(installs(), 1u);
}

TEST_F(UpdaterTask, AFailedInstallIsReportedAndWaitsForTheNextCheck) {
  host_.offer("0.9.0", test::make_archive({test::file_entry("README", "not a bundle")}));
  start_task();
  next_turn(2);
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{
                                 "updater: 0.9.0 ready",
                                 "updater: install failed (archive: an entry lies outside the one top-level Vesk.app); "
                                 "trying again after the next check"}));
  EXPECT_FALSE(state_->slot);
  next_turn();
  next_turn();
  EXPECT_EQ(worker_.flushes(), 1u) << "nothing to install until the next check";
}

TEST_F(UpdaterTask, EachCheckComes21600sAfterTheEndOfThePreviousOne) {
  // The first check hangs until the host goes away; meanwhile 1000 s of wall clock pass.
  host_.service.on("GET", std::string(kManifestPath), test::FakeReply{200, {}, "{}", 600s});
  rt::spawn(test::test_runtime().executor(), updater_task(ctx_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(120s);
  ASSERT_TRUE(host_.service.wait_for_requests(1, 30s));
  clock_->set_wall(clock_->wall_now() + 1000s);
  host_.service.stop();
  end_of_turn(1);
  // Every later check fails at once too; each failure is one line.
  auto checks = [&] { return updater_lines().size(); };
  EXPECT_EQ(checks(), 1u);
  // Turn k runs at 120 + 300 k s, its wall clock 1000 s ahead; the next check is due at
  // 120 + 1000 + 21600 s, so at turn 72 (from the check's start it would be turn 69).
  for (int k = 1; k <= 71; ++k) next_turn();
  EXPECT_EQ(checks(), 1u);
  next_turn();
  EXPECT_EQ(checks(), 2u);
}

TEST_F(UpdaterTask, AFailedCheckIsReportedAndKeepsTheSchedule) {
  host_.service.on("GET", std::string(kManifestPath), test::FakeReply{500, {}, "x"});
  start_task();
  EXPECT_EQ(updater_lines(),
            std::vector<std::string>{
                "updater: check failed (Manifest request failed with status: 500 Internal Server Error)"});
  next_turn();
  EXPECT_EQ(host_.service.requests().size(), 1u);
}

TEST_F(UpdaterTask, SetupStartsTheTaskOnlyWhereTheAppCanReplaceItself) {
  host_.offer_nothing();
  app_->set_executable(dir_.path() / "build" / "vesk");
  auto state = setup_updater(test::test_runtime().executor(), app_, engine_, ctx_.guards);
  ASSERT_TRUE(state);
  EXPECT_EQ(app_->state<UpdaterState>(), state);
  EXPECT_EQ(updater_lines(), std::vector<std::string>{"updater: off (not in an app bundle)"});
  EXPECT_EQ(clock_->sleepers(), 0u);

  app_->set_executable(exe_);
  EXPECT_EQ(setup_updater(test::test_runtime().executor(), app_, engine_, ctx_.guards), state)
      << "the state registered first stays";
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(120s);
  EXPECT_TRUE(host_.service.wait_for_requests(1, 10s));
}

}  // namespace
}  // namespace vesk::updater
