#include "tray/tray_loop.h"
#include "view_builder.h"

#include <gtest/gtest.h>

namespace vesk::traytest {
namespace {

using namespace std::chrono_literals;
using engine::EngineView;
using tray::TrayLoopState;
using tray::TrayNotice;

const engine::Date kToday = *parse_date("2024-01-15");
// A whole minute of the wall clock.
constexpr std::int64_t kMinute = 1705309440000;

TEST(NextWaitTest, SixRules) {
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    std::function<void(TrayLoopState&)> state;
    std::chrono::nanoseconds since_start;
    std::int64_t wait;
  } cases[] = {
      {"30 s past the minute",
       [](EngineView& v) { v.nowMs = kMinute + 30'000, v.pauseReason = "idle"; },
       {},
       60s,
       30'020},
      {"59.5 s past: raised to 1,000", [](EngineView& v) { v.nowMs = kMinute + 59'500; }, {}, 60s, 1'000},
      {"on the minute: at most 60,020", [](EngineView& v) { v.nowMs = kMinute; }, {}, 60s, 60'020},
      {"before the epoch", [](EngineView& v) { v.nowMs = -30'000; }, {}, 60s, 30'020},
      {"counting 125 s, 10 s since the tick",
       [](EngineView& v) {
         v.nowMs = kMinute + 5'000, v.todayActiveSeconds = 125, v.lastActiveTickAtMs = v.nowMs - 10'000,
         v.resumedAtMs = v.nowMs - 50'000;
       },
       {},
       60s,
       45'020},
      {"reference after now: the clock's minute",
       [](EngineView& v) { v.nowMs = kMinute + 30'000, v.todayActiveSeconds = 125, v.resumedAtMs = v.nowMs + 1; },
       {},
       60s,
       30'020},
      {"reference long ago: the clock's minute",
       [](EngineView& v) { v.nowMs = kMinute + 30'000, v.resumedAtMs = v.nowMs - 3'600'000; },
       {},
       60s,
       30'020},
      {"reference at the far past",
       [](EngineView& v) { v.nowMs = kMinute + 30'000, v.resumedAtMs = INT64_MIN; },
       {},
       60s,
       30'020},
      {"paused counting: the clock's minute",
       [](EngineView& v) { v.nowMs = kMinute + 30'000, v.resumedAtMs = v.nowMs - 1'000, v.pauseReason = "idle"; },
       {},
       60s,
       30'020},
      {"break 61,500 ms ago",
       [](EngineView& v) { v.nowMs = kMinute + 10'000, v.breakActive = true, v.breakStartedAtMs = v.nowMs - 61'500; },
       {},
       60s,
       58'520},
      {"break starting in the future",
       [](EngineView& v) { v.nowMs = kMinute, v.breakActive = true, v.breakStartedAtMs = v.nowMs + 1'500; },
       {},
       60s,
       1'520},
      {"recap pending", [](EngineView& v) { v.nowMs = kMinute + 30'000; },
       [](TrayLoopState& s) { s.recap_stamp_ms = kMinute + 30'000, s.recap_eligible_before = true; }, 60s, 10'020},
      {"recap overdue: 1,000", [](EngineView& v) { v.nowMs = kMinute + 30'000; },
       [](TrayLoopState& s) { s.recap_stamp_ms = kMinute, s.recap_eligible_before = true; }, 60s, 1'000},
      {"recap already posted today", [](EngineView& v) { v.nowMs = kMinute + 30'000; },
       [](TrayLoopState& s) {
         s.recap_stamp_ms = kMinute + 30'000, s.recap_eligible_before = true, s.recap_posted_on = kToday;
       },
       60s, 30'020},
      {"start hold-back at launch",
       [](EngineView& v) { v.nowMs = kMinute + 1'000, v.awaitingStart = true; },
       {},
       0s,
       8'020},
      {"start hold-back 7.5 s in",
       [](EngineView& v) { v.nowMs = kMinute + 1'000, v.awaitingStart = true; },
       {},
       7'500ms,
       1'000},
      {"start hold-back over",
       [](EngineView& v) { v.nowMs = kMinute + 1'000, v.awaitingStart = true; },
       {},
       8s,
       59'020},
  };
  for (const auto& c : cases) {
    TrayLoopState s;
    if (c.state) c.state(s);
    EXPECT_EQ(tray::next_wait_ms(counting_view(c.edit), s, kToday, c.since_start), c.wait) << c.name;
  }
}

// Runs the notice step over snapshots; the notices in order, none as nullopt.
std::vector<std::optional<TrayNotice>> run(TrayLoopState& s, const std::vector<EngineView>& views) {
  std::vector<std::optional<TrayNotice>> out;
  for (const auto& v : views) out.push_back(tray::notice_step(s, v, tray::tray_today(v)));
  return out;
}

EngineView at_ms(std::int64_t now, const std::function<void(EngineView&)>& edit = {}) {
  return counting_view([&](EngineView& v) {
    v.nowMs = now;
    if (edit) edit(v);
  });
}
auto expired = [](EngineView& v) { v.pauseReason = "token_expired"; };
auto over = [](EngineView& v) { v.dayEndedToday = true, v.todayActiveSeconds = 7200; };
const std::optional<TrayNotice> kNone;
const std::optional<TrayNotice> kStopped = TrayNotice{TrayNotice::Kind::StoppedCounting, 0};
const std::optional<TrayNotice> kRecap = TrayNotice{TrayNotice::Kind::Recap, 7200};

TEST(NoticeTest, StoppedCountingOncePerChange) {
  TrayLoopState s;
  EXPECT_EQ(run(s, {at_ms(kNow, expired), at_ms(kNow + 1, expired)}), (std::vector{kNone, kNone}))
      << "expired at launch: no notice";
  EXPECT_EQ(run(s, {at_ms(kNow + 2), at_ms(kNow + 3, expired), at_ms(kNow + 4, expired), at_ms(kNow + 5),
                    at_ms(kNow + 6, expired)}),
            (std::vector{kNone, kStopped, kNone, kNone, kStopped}));
}

TEST(NoticeTest, RecapAfterTenSecondsOncePerDate) {
  TrayLoopState s;
  EXPECT_EQ(run(s, {at_ms(kNow), at_ms(kNow + 1'000, over), at_ms(kNow + 10'999, over), at_ms(kNow + 11'000, over),
                    at_ms(kNow + 30'000, over)}),
            (std::vector{kNone, kNone, kNone, kRecap, kNone}));
  // Reopened and over again on consecutive eligible turns: no second recap that date.
  EXPECT_EQ(run(s, {at_ms(kNow + 40'000), at_ms(kNow + 41'000, over), at_ms(kNow + 60'000, over)}),
            (std::vector{kNone, kNone, kNone}));
}

TEST(NoticeTest, OverBrieflyThenReopenedRestartsTheTenSeconds) {
  TrayLoopState s;
  EXPECT_EQ(run(s, {at_ms(kNow), at_ms(kNow + 1'000, over), at_ms(kNow + 2'000), at_ms(kNow + 3'000, over),
                    at_ms(kNow + 12'000, over), at_ms(kNow + 13'000, over)}),
            (std::vector{kNone, kNone, kNone, kNone, kNone, kRecap}));
}

TEST(NoticeTest, DayAlreadyOverWhenTheWatchStartsIsNeverRecapped) {
  TrayLoopState s;
  EXPECT_EQ(run(s, {at_ms(kNow, over), at_ms(kNow + 20'000, over), at_ms(kNow + 60'000, over)}),
            (std::vector{kNone, kNone, kNone}));
}

TEST(NoticeTest, AFreshWatchCanRecapTheSameDateAgain) {
  TrayLoopState s;
  auto no_consent = [](EngineView& v) { v.consentOk = std::nullopt; };
  EXPECT_EQ(
      run(s, {at_ms(kNow), at_ms(kNow + 1'000, over), at_ms(kNow + 11'000, over), at_ms(kNow + 12'000, no_consent),
              at_ms(kNow + 13'000), at_ms(kNow + 14'000, over), at_ms(kNow + 24'000, over)}),
      (std::vector{kNone, kNone, kRecap, kNone, kNone, kNone, kRecap}));
}

TEST(NoticeTest, OtherDayOrBreakIsNoRecap) {
  TrayLoopState s;
  auto yesterday = [](EngineView& v) { v.todayDate = "2024-01-14", v.dayEndedToday = true, v.todayActiveSeconds = 5; };
  auto on_break = [](EngineView& v) { v.dayEndedToday = true, v.todayActiveSeconds = 5, v.breakActive = true; };
  auto nothing_counted = [](EngineView& v) { v.dayEndedToday = true; };
  EXPECT_EQ(run(s, {at_ms(kNow), at_ms(kNow + 1'000, yesterday), at_ms(kNow + 20'000, yesterday)}),
            (std::vector{kNone, kNone, kNone}));
  EXPECT_EQ(run(s, {at_ms(kNow + 30'000), at_ms(kNow + 31'000, on_break), at_ms(kNow + 50'000, on_break),
                    at_ms(kNow + 51'000, nothing_counted), at_ms(kNow + 70'000, nothing_counted)}),
            (std::vector{kNone, kNone, kNone, kNone, kNone}));
}

TEST(NoticeTest, AStoppedNoticeTurnEvaluatesNoRecap) {
  TrayLoopState s;
  run(s, {at_ms(kNow), at_ms(kNow + 1'000, over)});
  ASSERT_TRUE(s.recap_stamp_ms);
  auto expired_and_over = [](EngineView& v) {
    v.pauseReason = "token_expired", v.dayEndedToday = true, v.todayActiveSeconds = 7200;
  };
  EXPECT_EQ(run(s, {at_ms(kNow + 20'000, expired_and_over)}), (std::vector{kStopped}));
  EXPECT_NE(s.recap_posted_on, kToday) << "the recap waits for the next turn";
  EXPECT_EQ(run(s, {at_ms(kNow + 21'000, expired_and_over)}), (std::vector{kRecap}));
}

TEST(MenuSignatureTest, ChangesWithWhatTheMenuShows) {
  const auto base = counting_view([](EngineView& v) { v.pauseReason = "manual_not_started"; });
  const auto sig = tray::menu_signature(base, false);
  EXPECT_EQ(tray::menu_signature(base, false), sig);
  auto changed = [&](const std::function<void(EngineView&)>& edit) {
    auto v = base;
    edit(v);
    return tray::menu_signature(v, false) != sig;
  };
  // The menu's choice between "Start my day" and "Start now" reads these two.
  EXPECT_TRUE(changed([](EngineView& v) { v.dayStartAuto = true; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.endedByMemberToday = true; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.role = "owner"; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.onePerson = true; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.scheduleMode = "manual"; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.reclaimMinutes = 0; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.manualWorkDayActive = true; }));
  EXPECT_TRUE(changed([](EngineView& v) { v.consentOk = false; }));
  EXPECT_NE(tray::menu_signature(base, true), sig);
  // Fields the menu does not show leave it alone.
  EXPECT_FALSE(changed([](EngineView& v) { v.todayIdleSeconds = 99, v.lastDomain = "example.com", v.nowMs += 1; }));
  EXPECT_FALSE(changed([](EngineView& v) { v.consentOk = std::nullopt, v.consentOk = true; }));
}

}  // namespace
}  // namespace vesk::traytest
