#include "tray/status_texts.h"
#include "view_builder.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::traytest {
namespace {

using engine::EngineView;
using Lines = std::vector<std::string>;
constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();

TEST(HeaderLinesTest, EveryRow) {
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    Lines lines;
  } cases[] = {
      {"signed out, whatever else",
       [](EngineView& v) { v.running = false, v.consentOk = std::nullopt, v.updateRequired = true; },
       {"Signed out", "Your tracked time is safe."}},
      {"consent null",
       [](EngineView& v) { v.consentOk = std::nullopt; },
       {"One step left", "Nothing is recorded until you agree."}},
      {"consent false",
       [](EngineView& v) { v.consentOk = false; },
       {"One step left", "Nothing is recorded until you agree."}},
      {"update outranks start, offer and break",
       [](EngineView& v) {
         v.updateRequired = true, v.awaitingStart = true, v.reclaimMinutes = 5, v.breakActive = true;
       },
       {"A new version of Vesk is ready"}},
      {"awaiting, no start known",
       [](EngineView& v) { v.awaitingStart = true; },
       {"Ready when you are", "Not counting yet"}},
      {"awaiting, start tomorrow",
       [](EngineView& v) {
         v.awaitingStart = true, v.readyAfterMs = ms_at("2024-01-16T09:00:00Z"), v.reclaimMinutes = 3;
       },
       {"Your day starts tomorrow at 9:00 AM", "Not counting yet"}},
      {"away-time offer",
       [](EngineView& v) { v.reclaimMinutes = 61, v.breakActive = true; },
       {"Welcome back", "You were away for an hour and 1 minute."}},
      {"break at 2:07 PM local",
       [](EngineView& v) {
         v.timezone = "America/New_York", v.breakActive = true, v.breakStartedAtMs = ms_at("2024-01-15T19:07:00Z");
       },
       {"On a break, since 2:07 PM"}},
      {"break without start", [](EngineView& v) { v.breakActive = true; }, {"On a break"}},
      {"break start off the calendar",
       [](EngineView& v) { v.breakActive = true, v.breakStartedAtMs = kFar; },
       {"On a break"}},
      {"auto-stopped",
       [](EngineView& v) { v.isOnAutoStopped = true, v.todayActiveSeconds = 3660; },
       {"Your day is done. 1h 1m counted."}},
      {"ended today", [](EngineView& v) { v.dayEndedToday = true; }, {"Your day is done. 0m counted."}},
      {"outside shift with 1 s counted",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.todayActiveSeconds = 1, v.shiftStartMs = kNow + 60'000; },
       {"Your day is done. 0m counted."}},
      {"overtime",
       [](EngineView& v) { v.isOvertime = true, v.shiftEndMs = ms_at("2024-01-15T17:00:00Z"); },
       {"In overtime", "Ends on its own at 5:30 PM."}},
      {"overtime without an end", [](EngineView& v) { v.isOvertime = true; }, {"In overtime"}},
      {"overtime with an end off the calendar",
       [](EngineView& v) { v.isOvertime = true, v.shiftEndMs = kFar, v.overtimeTailMinutes = kFar; },
       {"In overtime"}},
      {"counting", [](EngineView&) {}, {"Tracking, via Vesk Desktop"}},
      {"counting, reviewed",
       [](EngineView& v) { v.reviewPending = true; },
       {"Tracking, via Vesk Desktop", "Reviewed before it counts."}},
      {"idle",
       [](EngineView& v) { v.pauseReason = "idle", v.isOvertime = true; },
       {"Taking a moment", "Your time is safe."}},
      {"unfocused",
       [](EngineView& v) { v.pauseReason = "unfocused"; },
       {"Paused for a moment", "Counting continues when you are back."}},
      {"on dashboard",
       [](EngineView& v) { v.pauseReason = "on_dashboard"; },
       {"Not counting this app", "Counting continues on your work."}},
      {"shift starts later at 9:00 AM local",
       [](EngineView& v) {
         v.timezone = "Europe/Berlin", v.pauseReason = "outside_shift", v.nowMs = ms_at("2024-01-15T07:30:00Z"),
         v.shiftStartMs = ms_at("2024-01-15T08:00:00Z");
       },
       {"Your shift starts at 9:00 AM.", "Tracking starts on its own."}},
      {"no shifts, member",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.noShifts = true; },
       {"No shifts scheduled", "Ask your team, or see the schedule."}},
      {"no shifts, admin",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.noShifts = true, v.role = "admin"; },
       {"No shifts scheduled"}},
      {"no shift today",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.shiftStartMs = kNow - 1; },
       {"No shift today.", "Tracking returns with your next shift."}},
      {"token expired",
       [](EngineView& v) { v.pauseReason = "token_expired"; },
       {"Signed out", "Your tracked time is safe."}},
      {"break reason without a break",
       [](EngineView& v) { v.pauseReason = "break"; },
       {"Signed out", "Your tracked time is safe."}},
      {"manual not started", [](EngineView& v) { v.pauseReason = "manual_not_started"; }, {"Ready when you are"}},
      {"awaiting start reason",
       [](EngineView& v) { v.pauseReason = "awaiting_start", v.readyAfterMs = kNow + 60'000; },
       {"Your day starts today at 9:06 AM", "Not counting yet"}},
      {"team paused",
       [](EngineView& v) { v.pauseReason = "team_paused"; },
       {"Vesk is paused for your team.", "Your hours are not being counted right now."}},
      {"other app counts",
       [](EngineView& v) { v.pauseReason = "other_app_counts"; },
       {"Your team counts with the Chrome extension, so time from this app doesn't count.",
        "Ask your admin to switch you."}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::tray_header_lines(counting_view(c.edit)), c.lines) << c.name;
}

TEST(StateWordsTest, EachStateInTheHeadersOrder) {
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    const char* words;
  } cases[] = {
      {"signed out, whatever else", [](EngineView& v) { v.running = false, v.consentOk = false, v.breakActive = true; },
       "signed out"},
      {"consent missing", [](EngineView& v) { v.consentOk = std::nullopt, v.updateRequired = true; }, "one step left"},
      {"update", [](EngineView& v) { v.updateRequired = true, v.awaitingStart = true; }, "a new version is ready"},
      {"awaiting the start", [](EngineView& v) { v.awaitingStart = true, v.reclaimMinutes = 5; }, "not counting yet"},
      {"away-time offer", [](EngineView& v) { v.reclaimMinutes = 61, v.breakActive = true; }, "welcome back"},
      {"break", [](EngineView& v) { v.breakActive = true, v.isOnAutoStopped = true; }, "on a break"},
      {"ended today", [](EngineView& v) { v.dayEndedToday = true; }, "your day is done"},
      {"outside shift after counting",
       [](EngineView& v) { v.pauseReason = "outside_shift", v.todayActiveSeconds = 60; }, "your day is done"},
      {"counting", [](EngineView&) {}, "counting"},
      {"overtime", [](EngineView& v) { v.isOvertime = true; }, "in overtime"},
      {"token expired", [](EngineView& v) { v.pauseReason = "token_expired"; }, "signed out"},
      {"idle", [](EngineView& v) { v.pauseReason = "idle", v.isOvertime = true; }, "paused for a moment"},
      {"unfocused", [](EngineView& v) { v.pauseReason = "unfocused"; }, "paused for a moment"},
      {"before the shift", [](EngineView& v) { v.pauseReason = "outside_shift", v.shiftStartMs = kNow + 60'000; },
       "not counting"},
      {"team paused", [](EngineView& v) { v.pauseReason = "team_paused"; }, "not counting"},
      {"a reason this build does not know", [](EngineView& v) { v.pauseReason = "later_reason"; }, "not counting"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::tray_state_words(counting_view(c.edit)), c.words) << c.name;
}

TEST(ClockTextTest, TwelveHourClockInTheZone) {
  struct Case {
    std::int64_t ms;
    std::optional<std::string_view> zone;
    const char* text;
  } cases[] = {
      {kNow, "UTC", "9:05 AM"},
      {kNow, std::nullopt, "9:05 AM"},
      {kNow, "Mars/Olympus_Mons", "9:05 AM"},
      {-1, "UTC", "11:59 PM"},
      {ms_at("2024-01-15T12:30:00Z"), "UTC", "12:30 PM"},
      {ms_at("2024-01-15T00:30:59.999Z"), "UTC", "12:30 AM"},
      {kNow, "Asia/Tokyo", "6:05 PM"},
      {kFar, "UTC", ""},
      {std::numeric_limits<std::int64_t>::min(), "UTC", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::format_clock_time(c.ms, c.zone), c.text) << c.ms;
}

TEST(DurationTextTest, ShortAndPadded) {
  struct Case {
    std::uint64_t s;
    const char* short_text;
    const char* padded;
  } cases[] = {{0, "0m", "0h 00m"},       {59, "0m", "0h 00m"},         {300, "5m", "0h 05m"},
               {2700, "45m", "0h 45m"},   {3599, "59m", "0h 59m"},      {3660, "1h 1m", "1h 01m"},
               {3900, "1h 5m", "1h 05m"}, {43200, "12h 0m", "12h 00m"}, {27000, "7h 30m", "7h 30m"}};
  for (const auto& c : cases) {
    EXPECT_EQ(tray::format_duration_short(c.s), c.short_text) << c.s;
    EXPECT_EQ(tray::format_hours_minutes(c.s), c.padded) << c.s;
  }
  EXPECT_EQ(tray::auto_end_text("5:30 PM"), "Ends on its own at 5:30 PM.");
}

TEST(AwayTextTest, Examples) {
  struct Case {
    std::uint32_t m;
    const char* text;
  } cases[] = {{0, "0 minutes"},
               {1, "1 minute"},
               {45, "45 minutes"},
               {60, "an hour"},
               {61, "an hour and 1 minute"},
               {119, "an hour and 59 minutes"},
               {125, "2 hours and 5 minutes"},
               {180, "3 hours"}};
  for (const auto& c : cases) EXPECT_EQ(tray::away_text(c.m), c.text) << c.m;
}

TEST(DayStartTextTest, DayWords) {
  auto view = [](const char* now, const char* ready) {
    return counting_view([&](EngineView& v) {
      v.timezone = "America/New_York";
      v.nowMs = ms_at(now);
      v.readyAfterMs = ms_at(ready);
    });
  };
  // 23:50 local on Monday 15 January.
  EXPECT_EQ(tray::day_start_text(view("2024-01-16T04:50:00Z", "2024-01-16T05:30:00Z")),
            "Your day starts tomorrow at 12:30 AM");
  EXPECT_EQ(tray::day_start_text(view("2024-01-16T04:50:00Z", "2024-01-16T04:55:00Z")),
            "Your day starts today at 11:55 PM");
  EXPECT_EQ(tray::day_start_text(view("2024-01-16T04:50:00Z", "2024-01-17T14:00:00Z")),
            "Your day starts Wednesday at 9:00 AM");
  EXPECT_EQ(tray::day_start_text(view("2024-01-16T04:50:00Z", "2024-01-14T14:00:00Z")),
            "Your day starts Sunday at 9:00 AM");
  EXPECT_EQ(tray::day_start_text(counting_view()), "Ready when you are");
}

TEST(LiveCountedSecondsTest, PartMinute) {
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    std::uint64_t seconds;
  } cases[] = {
      {"75 s since the later instant adds 59",
       [](EngineView& v) { v.lastActiveTickAtMs = kNow - 75'000, v.resumedAtMs = kNow - 900'000; }, 159},
      {"the later one counts",
       [](EngineView& v) { v.lastActiveTickAtMs = kNow - 900'000, v.resumedAtMs = kNow - 20'500; }, 120},
      {"after now adds 0", [](EngineView& v) { v.resumedAtMs = kNow + 5'000; }, 100},
      {"neither present", [](EngineView&) {}, 100},
      {"paused", [](EngineView& v) { v.resumedAtMs = kNow - 30'000, v.pauseReason = "idle"; }, 100},
      {"on a break",
       [](EngineView& v) { v.resumedAtMs = kNow - 30'000, v.pauseReason = "break", v.breakActive = true; }, 100},
      {"no consent", [](EngineView& v) { v.resumedAtMs = kNow - 30'000, v.consentOk = std::nullopt; }, 100},
      {"far past saturates", [](EngineView& v) { v.resumedAtMs = std::numeric_limits<std::int64_t>::min(); }, 159},
      {"full counter stays full",
       [](EngineView& v) {
         v.todayActiveSeconds = std::numeric_limits<std::uint64_t>::max(), v.resumedAtMs = kNow - 30'000;
       },
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    auto v = counting_view([&](EngineView& x) {
      x.todayActiveSeconds = 100;
      c.edit(x);
    });
    EXPECT_EQ(tray::live_counted_seconds(v), c.seconds) << c.name;
  }
}

TEST(SignatureTextTest, RoleAndPauseReason) {
  EXPECT_EQ(tray::role_signature_text("owner"), "Owner");
  EXPECT_EQ(tray::role_signature_text("admin"), "Admin");
  EXPECT_EQ(tray::role_signature_text("manager"), "Manager");
  EXPECT_EQ(tray::role_signature_text("member"), "Member");
  EXPECT_EQ(tray::pause_reason_signature_text(std::nullopt), "None");
  EXPECT_EQ(tray::pause_reason_signature_text("outside_shift"), "Some(OutsideShift)");
  EXPECT_EQ(tray::pause_reason_signature_text("on_dashboard"), "Some(OnDashboard)");
  EXPECT_EQ(tray::pause_reason_signature_text("break"), "Some(Break)");
  EXPECT_EQ(tray::pause_reason_signature_text("other_app_counts"), "Some(OtherAppCounts)");
}

}  // namespace
}  // namespace vesk::traytest
