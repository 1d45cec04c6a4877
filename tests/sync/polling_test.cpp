// The sync and status loops and the short status tasks, run in virtual time.
#include "sync/polling.h"
#include "sync/status_refresh.h"
#include "sync/worker_fixture.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::synctest;

namespace {

class Polling : public SyncFrame {
 protected:
  void SetUp() override {
    SyncFrame::SetUp();
    if (IsSkipped()) return;
    service.on("GET", kConsent, consent_reply());
    service.on("GET", kStatus, status_reply());
  }

  void start(rt::awaitable<void> task) { rt::spawn(test_runtime().executor(), std::move(task)); }

  // Moves the clock forward by `d`, waking the one sleeping loop at each of its deadlines
  // and letting it park again before the next step.
  void advance_through(std::chrono::nanoseconds d) {
    const MonoTime target = clock->mono_now() + d;
    for (;;) {
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      const MonoTime next = *clock->next_deadline();
      if (next > target) {
        clock->advance(target - clock->mono_now());
        return;
      }
      clock->advance(next - clock->mono_now());
    }
  }

  std::size_t sync_nows() {
    if (!rx) rx = std::move(*e->sync_rx.lock());
    while (auto m = rx->try_recv())
      if (std::holds_alternative<engine::SyncNow>(*m)) ++seen_sync_nows;
    return seen_sync_nows;
  }

  std::shared_ptr<engine::Engine> e;
  std::optional<engine::SyncReceiver> rx;
  std::size_t seen_sync_nows = 0;
};

TEST_F(Polling, TheFirstSyncComesAfterTheRandomDelayThenEveryInterval) {
  entropy = test::FakeEntropy(std::vector<std::uint8_t>{0x2c, 0x01});  // 300 % 240 = 60 s
  e = make_engine();
  sign_in(*e);
  start(sync::sync_interval_loop(e));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(*clock->next_deadline() - clock->mono_now(), 60s);
  advance_through(59s);
  EXPECT_EQ(sync_nows(), 0u);
  advance_through(1s);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 1; }));
  advance_through(299s);
  EXPECT_EQ(sync_nows(), 1u);
  advance_through(1s);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 2; }));

  // A status that lowers the interval takes effect within the loop's nap.
  e->status.lock()->sync_interval = 60s;
  advance_through(60s);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 3; }));
  advance_through(60s);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 4; }));
  EXPECT_EQ(count("GET", kStatus), 0u);
}

TEST_F(Polling, AFractionalSyncIntervalIsWaitedInFull) {
  e = make_engine();
  sign_in(*e);
  // 2.515625 minutes is exact in binary: 150.9375 s.
  service.on("GET", kStatus, status_reply([](auto& d) { d["syncIntervalMinutes"] = 2.515625; }));
  await(sync::status_step(e, true));
  start(sync::sync_interval_loop(e));  // the first check comes at once (zero entropy)
  EXPECT_TRUE(eventually([&] { return sync_nows() == 1; }));
  advance_through(150s);
  EXPECT_EQ(sync_nows(), 1u) << "the fraction of a second is part of the interval";
  advance_through(937500us);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 2; }));
}

TEST_F(Polling, NothingIsSentOrRefreshedWhileTheSessionIsNotLive) {
  e = make_engine();
  sign_in(*e);
  e->session_live = false;
  start(sync::sync_interval_loop(e));
  start(sync::status_refresh_loop(e));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  for (int i = 0; i < 130; ++i) {
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(60s);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sync_nows(), 0u);
  EXPECT_EQ(count("GET", kStatus), 0u);
}

TEST_F(Polling, DuringATeamPauseEachSyncCheckAlsoRefreshesTheStatus) {
  e = make_engine();
  sign_in(*e);
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["trackingPaused"] = {{"since", nullptr}, {"until", nullptr}};
             }));
  await(sync::status_step(e, true));  // the status that orders the pause
  ASSERT_EQ(count("GET", kStatus), 1u);
  clock->advance(30s);                 // past the freshness gate of the unforced step
  start(sync::sync_interval_loop(e));  // the first check comes at once (zero entropy)
  EXPECT_TRUE(eventually([&] { return sync_nows() == 1 && count("GET", kStatus) == 2; }));
  advance_through(300s);
  EXPECT_TRUE(eventually([&] { return sync_nows() == 2 && count("GET", kStatus) == 3; }));
}

TEST_F(Polling, TheStatusLoopRefreshesEveryStatusInterval) {
  e = make_engine();
  sign_in(*e);
  start(sync::status_refresh_loop(e));
  advance_through(7199s);
  EXPECT_EQ(count("GET", kStatus), 0u);
  advance_through(1s);
  EXPECT_TRUE(eventually([&] { return count("GET", kStatus) == 1; }));
  // The applied status (statusRefreshMinutes 120) keeps 7200 s.
  advance_through(7199s);
  EXPECT_EQ(count("GET", kStatus), 1u);
  advance_through(1s);
  EXPECT_TRUE(eventually([&] { return count("GET", kStatus) == 2; }));
}

// With a tick loop running, the loops' naps end on the tick's grid, so the process wakes
// once a minute for all three; the checks still come at their intervals.
TEST_F(Polling, NapsEndOnTheTicksGridAndTheChecksKeepTheirIntervals) {
  entropy = test::FakeEntropy(std::vector<std::uint8_t>{0x2c, 0x01});  // 60 s
  e = make_engine();
  sign_in(*e);
  const MonoTime start = clock->mono_now();
  const MonoTime grid = start - 25s;  // the tick loop began 25 s before
  e->tick_grid = grid;
  rt::spawn(test_runtime().executor(), sync::sync_interval_loop(e));
  rt::spawn(test_runtime().executor(), sync::status_refresh_loop(e));
  std::vector<MonoTime> off_grid;
  while (clock->mono_now() < start + 1200s) {
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    const MonoTime next = *clock->next_deadline();
    if ((next - grid) % 60s != 0s) off_grid.push_back(next);
    clock->advance(next - clock->mono_now());
    if (next == start + 60s || next == start + 660s) {
      EXPECT_TRUE(eventually([&] { return sync_nows() == (next == start + 60s ? 1u : 3u); }));
    }
  }
  // The random delay's end and each sync interval after it: the only naps off the grid.
  EXPECT_EQ(off_grid, (std::vector<MonoTime>{start + 60s, start + 360s, start + 660s, start + 960s}));
  EXPECT_TRUE(eventually([&] { return sync_nows() == 4; }));
}

TEST_F(Polling, TheDebouncedTaskWaitsUntilThirtySecondsAfterTheLastStatus) {
  e = make_engine();
  sign_in(*e);
  await(sync::status_step(e, true));
  clock->advance(10s);
  start(sync::status_debounced_task(e, sync::snapshot_sign_in(*e)));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(*clock->next_deadline() - clock->mono_now(), 20s);
  clock->advance(20s);
  EXPECT_TRUE(eventually([&] { return count("GET", kStatus) == 2; }));
}

TEST_F(Polling, TheDebouncedTaskWithoutAStatusRefreshesAtOnce) {
  e = make_engine();
  sign_in(*e);
  await(sync::status_debounced_task(e, sync::snapshot_sign_in(*e)));
  EXPECT_EQ(count("GET", kStatus), 1u);
}

TEST_F(Polling, TheOnceTaskHonoursTheFreshnessGate) {
  e = make_engine();
  sign_in(*e);
  await(sync::status_step(e, true));
  await(sync::status_once_task(e, sync::snapshot_sign_in(*e)));
  EXPECT_EQ(count("GET", kStatus), 1u);
  clock->advance(30s);
  await(sync::status_once_task(e, sync::snapshot_sign_in(*e)));
  EXPECT_EQ(count("GET", kStatus), 2u);
}

}  // namespace
