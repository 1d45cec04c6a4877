#include "engine/engine_view.h"

#include "engine/engine.h"
#include "engine_fixture.h"

namespace vesk::engine {
namespace {

using testing::at;
using testing::day;
using testing::EngineTest;

std::int64_t ms(const char* t) { return to_unix_millis(at(t)); }

StatusRules shift_rules(const char* start, const char* end) {
  StatusRules r;
  r.scheduleMode = api::ScheduleMode::shift;
  r.schedule_unset = false;
  r.shift_window = {at(start), at(end)};
  return r;
}

TEST_F(EngineTest, ViewOfADefaultEngine) {
  auto e = load();
  clock->set_wall(at("2025-03-04T10:00:00.123456Z"));
  auto v = build_engine_view(*e);
  std::string expected = R"({"todayDate":null,"todayActiveSeconds":0,"todayIdleSeconds":0,"todayBreakSeconds":0,)"
                         R"("breakActive":false,"breakStartedAtMs":null,"manualWorkDayActive":false,)"
                         R"("isOnAutoStopped":false,"isOvertime":false,"sessionOpen":false,"pauseReason":null,)"
                         R"("reclaimMinutes":null,"scheduleMode":null,"consentOk":null,"browserDetailOff":false,)"
                         R"("memberId":null,"timezone":null,"shiftStartMs":null,"shiftEndMs":null,"lastDomain":null,)"
                         R"("lastAppName":null,"lastSyncedAtMs":null,"running":false,"memberName":null,)"
                         R"("orgName":null,"onePerson":null,"lastActiveTickAtMs":null,"resumedAtMs":null,)"
                         R"("dayEndedToday":false,"nowMs":1741082400123,"updateRequired":false,)"
                         R"("appVersion":"0.8.0","projects":[],"currentProjectId":null,"awaitingStart":false,)"
                         R"("firstDay":false,"countingSinceMs":null,"readyAfterMs":null,"role":"member",)"
                         R"("reviewPending":false,"noShifts":false,"overtimeTailMinutes":30,"dayStartAuto":false,)"
                         R"("endedByMemberToday":false,"dayEndedAtMs":null,"dayIdleEnded":false,)"
                         R"("dayStartedHow":null,"dayStartedAtMs":null,"backFromMs":null,)"
                         R"("reviewAfterMinutes":null,"reviewSplitAtMs":null,"otherAppCounts":false})";
  auto j = engine_view_json(v);
  EXPECT_EQ(j.size(), 52u);
  EXPECT_EQ(json::write_compact(j), expected);
}

TEST_F(EngineTest, ViewCopiesStateStatusAndFlags) {
  auto e = load();
  clock->set_wall(at("2025-03-04T10:00:00Z"));
  {
    auto s = e->state.lock();
    s->today_date = day("2025-03-04");
    s->today_active_seconds = 600;
    s->break_active = true;
    s->break_started_at = at("2025-03-04T09:55:00.999999Z");
    s->session_id = "sess";
    s->last_pause_reason = PauseReason::on_dashboard;
    s->idle_reclaim = IdleReclaim{7, at("2025-03-04T09:00:00Z")};
    s->member_id = "m-1";
    s->last_app = AppIdentity{"a", "App"};
    s->current_project = "p-2";
    s->day_started_how = DayStartedHow::start_my_day;
    s->review_split_at = at("2025-03-04T09:30:00Z");
    s->other_app_counts = true;
  }
  {
    auto st = e->status.lock();
    StatusRules r = shift_rules("2025-03-04T09:00:00Z", "2025-03-04T17:00:00Z");
    r.zone = "Europe/Berlin";
    r.consent_ok = true;
    r.role = Role::admin;
    r.browser_tracking_mode = true;
    r.auto_start = true;
    r.overtime_tail = std::chrono::seconds(90);
    r.review_after_seconds = 5999;
    st->rules = r;
    st->memberName = "Ann";
    st->onePerson = false;
    st->projects = {{"p-1", "One"}, {"p-2", "Two"}};
  }
  *e->since.lock() = at("2025-03-04T09:01:00Z");
  e->session_live = true;
  e->automation_denied = true;

  auto v = build_engine_view(*e);
  EXPECT_EQ(v.todayDate, "2025-03-04");
  EXPECT_EQ(v.todayActiveSeconds, 600u);
  EXPECT_EQ(v.breakStartedAtMs, ms("2025-03-04T09:55:00.999Z"));
  EXPECT_TRUE(v.sessionOpen);
  EXPECT_EQ(v.pauseReason, "on_dashboard");
  EXPECT_EQ(v.reclaimMinutes, 7u);
  EXPECT_EQ(v.scheduleMode, "shift");
  EXPECT_EQ(v.consentOk, true);
  EXPECT_TRUE(v.browserDetailOff);
  EXPECT_EQ(v.timezone, "Europe/Berlin");
  EXPECT_EQ(v.shiftStartMs, ms("2025-03-04T09:00:00Z"));
  EXPECT_EQ(v.shiftEndMs, ms("2025-03-04T17:00:00Z"));
  EXPECT_EQ(v.lastAppName, "App");
  EXPECT_TRUE(v.running);
  EXPECT_EQ(v.memberName, "Ann");
  EXPECT_EQ(v.onePerson, false);
  EXPECT_EQ(v.projects.size(), 2u);
  EXPECT_EQ(v.currentProjectId, "p-2");
  EXPECT_EQ(v.countingSinceMs, ms("2025-03-04T09:01:00Z"));
  EXPECT_EQ(v.role, "admin");
  EXPECT_TRUE(v.reviewPending);
  EXPECT_TRUE(v.dayStartAuto);
  EXPECT_EQ(v.overtimeTailMinutes, 1);
  EXPECT_EQ(v.reviewAfterMinutes, 99u);
  EXPECT_EQ(v.dayStartedHow, "start_my_day");
  EXPECT_EQ(v.reviewSplitAtMs, ms("2025-03-04T09:30:00Z"));
  EXPECT_TRUE(v.otherAppCounts);
  EXPECT_FALSE(v.noShifts);
  EXPECT_FALSE(v.readyAfterMs);  // not awaiting the start
}

TEST(Version, UpdateRequiredTable) {
  struct Case {
    const char* app;
    const char* minimum;
    bool required;
  };
  const Case cases[] = {
      {"0.8.0", "0.8.1", true},
      {"0.8.0", "0.8", false},
      {"0.8.0", "0.8.0.5", false},
      {"0.8.0", "x.9.0", true},
      {"0.8.0", "0.8.0", false},
      {"0.8.0", "0.7.9", false},
      {"0.8.0", "1", true},
      {"0.8.0", "+0.8.1", true},
      {"0.8.0", "0.+9", true},
      {"0.8.0", "", false},
      {"0.8.0", "0..1", false},
      {"0.8.0", "0.8.-1", false},
      {"0.8.0", "0.99999999999999999999999.0", false},
      {"0.8.0", "0.8.1-beta", false},
      {"0.8.0", " 0.9", true},
      {"0.10.0", "0.9.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_required(c.app, c.minimum), c.required) << c.app << " vs " << c.minimum;
}

TEST_F(EngineTest, ViewUpdateRequiredFollowsTheStatusMinimum) {
  auto e = load();
  EXPECT_FALSE(build_engine_view(*e).updateRequired);
  e->status.lock()->minimum_version = "0.8.1";
  EXPECT_TRUE(build_engine_view(*e).updateRequired);
  e->status.lock()->minimum_version = "0.8";
  EXPECT_FALSE(build_engine_view(*e).updateRequired);
}

TEST_F(EngineTest, DayEndedAndEndedByMember) {
  auto e = load();
  clock->set_wall(at("2025-03-04T10:00:00Z"));
  struct Case {
    const char* name;
    std::optional<Date> ended_on;
    std::optional<Instant> ended_at;
    std::optional<Date> today_date;
    bool manual_active;
    std::optional<Date> status_ended_on;
    bool elsewhere;
    bool day_ended_today;
    bool ended_by_member;
    bool ended_at_shown;
  };
  const auto today = day("2025-03-04");
  const auto yesterday = day("2025-03-03");
  const auto end = at("2025-03-04T08:00:00Z");
  const Case cases[] = {
      {"ended today", today, end, today, false, std::nullopt, false, true, true, true},
      {"manual day after an earlier end", today, end, today, true, std::nullopt, false, false, true, true},
      {"ended yesterday, ended_at set, today's totals", yesterday, end, today, false, std::nullopt, false, true, false,
       true},
      {"ended yesterday, yesterday's totals", yesterday, end, yesterday, false, std::nullopt, false, false, false,
       true},
      {"status only", std::nullopt, end, std::nullopt, false, today, false, false, true, false},
      {"status and local", today, end, today, false, today, false, true, true, true},
      {"ended elsewhere", today, end, today, false, std::nullopt, true, true, true, false},
      {"nothing", std::nullopt, std::nullopt, today, false, std::nullopt, false, false, false, false},
  };
  for (const auto& c : cases) {
    {
      auto s = e->state.lock();
      *s = TrackingState{};
      s->work_day_ended_on = c.ended_on;
      s->day_ended_at = c.ended_at;
      s->today_date = c.today_date;
      s->manual_work_day_active = c.manual_active;
      s->day_ended_elsewhere = c.elsewhere;
    }
    {
      StatusRules r;
      r.dayEndedByMemberOn = c.status_ended_on;
      e->status.lock()->rules = r;
    }
    auto v = build_engine_view(*e);
    EXPECT_EQ(v.dayEndedToday, c.day_ended_today) << c.name;
    EXPECT_EQ(v.endedByMemberToday, c.ended_by_member) << c.name;
    EXPECT_EQ(v.dayEndedAtMs.has_value(), c.ended_at_shown) << c.name;
    if (c.ended_at_shown) {
      EXPECT_EQ(v.dayEndedAtMs, to_unix_millis(end)) << c.name;
    }
  }
}

TEST_F(EngineTest, DayStartedAtOnlyWhileTheManualDayRuns) {
  auto e = load();
  e->state.lock()->work_day_started_at = at("2025-03-04T08:00:00Z");
  EXPECT_FALSE(build_engine_view(*e).dayStartedAtMs);
  e->state.lock()->manual_work_day_active = true;
  EXPECT_EQ(build_engine_view(*e).dayStartedAtMs, ms("2025-03-04T08:00:00Z"));
}

TEST_F(EngineTest, ReadyAfterWhileAwaitingTheStart) {
  auto e = load();
  e->state.lock()->awaiting_start = true;
  StatusRules r = shift_rules("2025-03-04T09:00:00Z", "2025-03-04T17:00:00Z");
  r.nextShiftStartUtc = at("2025-03-05T09:00:00Z");
  e->status.lock()->rules = r;
  struct Case {
    const char* now;
    std::optional<std::int64_t> ready_after;
  };
  const Case cases[] = {
      {"2025-03-04T08:00:00Z", ms("2025-03-04T09:00:00Z")},
      {"2025-03-04T09:00:00Z", std::nullopt},
      {"2025-03-04T17:30:00Z", std::nullopt},
      {"2025-03-04T17:30:01Z", ms("2025-03-05T09:00:00Z")},
  };
  for (const auto& c : cases) {
    clock->set_wall(at(c.now));
    EXPECT_EQ(build_engine_view(*e).readyAfterMs, c.ready_after) << c.now;
  }
  // No shift at all in shift mode.
  StatusRules bare;
  bare.scheduleMode = api::ScheduleMode::shift;
  e->status.lock()->rules = bare;
  auto v = build_engine_view(*e);
  EXPECT_TRUE(v.noShifts);
  EXPECT_FALSE(v.readyAfterMs);
}

MemberStatus status_with(StatusRules r) {
  MemberStatus s;
  s.rules = std::move(r);
  return s;
}

TEST(ShiftWindowNow, OnlyInShiftMode) {
  StatusRules r = shift_rules("2025-03-04T09:00:00Z", "2025-03-04T17:00:00Z");
  r.scheduleMode = api::ScheduleMode::manual;
  EXPECT_FALSE(shift_window_now(status_with(r), at("2025-03-04T08:00:00Z")));
  r.scheduleMode = api::ScheduleMode::other;
  EXPECT_FALSE(shift_window_now(status_with(r), at("2025-03-04T08:00:00Z")));
  EXPECT_FALSE(shift_window_now(MemberStatus{}, at("2025-03-04T08:00:00Z")));
}

TEST(ShiftWindowNow, NightShiftAcrossMidnightEastOfUtc) {
  // 22:00 to 06:00 in Tokyo (UTC+9): 13:00Z to 21:00Z; the next one the evening after.
  StatusRules r = shift_rules("2025-03-04T13:00:00Z", "2025-03-04T21:00:00Z");
  r.zone = "Asia/Tokyo";
  r.nextShiftStartUtc = at("2025-03-05T13:00:00Z");
  auto s = status_with(r);
  EXPECT_EQ(shift_window_now(s, at("2025-03-04T12:59:59Z")), at("2025-03-04T13:00:00Z"));
  EXPECT_FALSE(shift_window_now(s, at("2025-03-04T15:30:00Z")));  // 00:30 local, the next calendar day
  EXPECT_FALSE(shift_window_now(s, at("2025-03-04T21:30:00Z")));  // inside the 30 minute tail
  EXPECT_EQ(shift_window_now(s, at("2025-03-04T21:30:00.000000001Z")), at("2025-03-05T13:00:00Z"));
  EXPECT_EQ(to_local_date(at("2025-03-04T15:30:00Z"), "Asia/Tokyo"), day("2025-03-05"));
  EXPECT_EQ(to_local_date(at("2025-03-04T14:59:59Z"), "Asia/Tokyo"), day("2025-03-04"));
}

TEST(ShiftWindowNow, ShiftAcrossADaylightSavingChange) {
  // Berlin moves from UTC+1 to UTC+2 at 01:00Z on 30 March: a shift from 00:00 to 08:00
  // local lasts seven hours, 23:00Z to 06:00Z.
  StatusRules r = shift_rules("2025-03-29T23:00:00Z", "2025-03-30T06:00:00Z");
  r.zone = "Europe/Berlin";
  r.nextShiftStartUtc = at("2025-03-30T22:00:00Z");  // midnight local, now UTC+2
  auto s = status_with(r);
  EXPECT_EQ(shift_window_now(s, at("2025-03-29T22:59:00Z")), at("2025-03-29T23:00:00Z"));
  EXPECT_FALSE(shift_window_now(s, at("2025-03-30T01:30:00Z")));
  EXPECT_FALSE(shift_window_now(s, at("2025-03-30T06:30:00Z")));
  EXPECT_EQ(shift_window_now(s, at("2025-03-30T06:31:00Z")), at("2025-03-30T22:00:00Z"));
  // A next start that is not later than now is no start to wait for.
  EXPECT_FALSE(shift_window_now(s, at("2025-03-30T22:00:00Z")));
  EXPECT_EQ(to_local_date(at("2025-03-29T23:30:00Z"), "Europe/Berlin"), day("2025-03-30"));
  EXPECT_EQ(to_local_date(at("2025-03-30T21:59:59Z"), "Europe/Berlin"), day("2025-03-30"));
  EXPECT_EQ(to_local_date(at("2025-03-30T22:00:00Z"), "Europe/Berlin"), day("2025-03-31"));
  EXPECT_EQ(to_local_date(at("2025-10-25T22:30:00Z"), "Europe/Berlin"), day("2025-10-26"));
}

TEST_F(EngineTest, TodayIsTheMembersLocalDate) {
  auto e = load();
  clock->set_wall(at("2025-03-04T15:30:00Z"));
  e->state.lock()->first_started_on = day("2025-03-05");
  EXPECT_FALSE(build_engine_view(*e).firstDay);  // UTC without a status
  StatusRules r;
  r.zone = "Asia/Tokyo";
  e->status.lock()->rules = r;
  EXPECT_TRUE(build_engine_view(*e).firstDay);
}

TEST_F(EngineTest, DayModeAndZone) {
  auto e = load();
  auto none = read_day_mode_and_zone(*e);
  EXPECT_EQ(none.mode, DayMode::unknown);
  EXPECT_EQ(none.zone, "UTC");
  StatusRules r;
  r.scheduleMode = api::ScheduleMode::manual;
  r.zone = "America/New_York";
  e->status.lock()->rules = r;
  auto manual = read_day_mode_and_zone(*e);
  EXPECT_EQ(manual.mode, DayMode::manual);
  EXPECT_EQ(manual.zone, "America/New_York");
}

TEST(DayFlags, NineValues) {
  const Instant now = at("2025-03-04T23:30:00Z");
  MemberStatus none;
  StatusRules tokyo;
  tokyo.zone = "Asia/Tokyo";  // already 5 March there
  tokyo.consent_ok = true;
  MemberStatus with_status = status_with(tokyo);

  TrackingState quiet;
  EXPECT_EQ(read_day_flags(quiet, none, false, 0, false, false, now),
            (std::array<std::uint8_t, 9>{0, 0, 0, 0, 0, 0, 0, 2, 255}));

  TrackingState busy;
  busy.member_id = "m";
  busy.break_active = true;
  busy.idle_reclaim = IdleReclaim{};
  busy.work_day_ended_on = day("2025-03-04");
  busy.last_pause_reason = PauseReason::other_app_counts;
  EXPECT_EQ(read_day_flags(busy, none, true, 0, true, true, now),
            (std::array<std::uint8_t, 9>{1, 1, 1, 1, 1, 1, 0, 2, 9}));
  // In Tokyo the day that ended is yesterday already.
  EXPECT_EQ(read_day_flags(busy, with_status, true, 0, false, false, now)[5], 0);
  EXPECT_EQ(read_day_flags(busy, with_status, true, 0, false, false, now)[7], 1);
  tokyo.consent_ok = false;
  EXPECT_EQ(read_day_flags(busy, status_with(tokyo), true, 0, false, false, now)[7], 0);

  TrackingState clocked_out;
  clocked_out.shift_clocked_out_date = day("2025-03-05");
  EXPECT_EQ(read_day_flags(clocked_out, with_status, false, 0, false, false, now)[5], 1);

  TrackingState expired = busy;
  expired.token_expired = true;
  EXPECT_EQ(read_day_flags(expired, none, true, 0, false, false, now)[2], 0);

  // Unsent work: any one of the four sources.
  auto unsent = [&](auto change, std::uint64_t in_flight) {
    TrackingState s;
    change(s);
    return read_day_flags(s, none, false, in_flight, false, false, now)[6];
  };
  EXPECT_EQ(unsent([](TrackingState&) {}, 1), 1);
  EXPECT_EQ(unsent([](TrackingState& s) { s.pending_sync.emplace_back(); }, 0), 1);
  EXPECT_EQ(unsent([](TrackingState& s) { s.active_seconds_delta = 60; }, 0), 1);
  EXPECT_EQ(unsent([](TrackingState& s) { s.idle_seconds_delta = 60; }, 0), 1);
  EXPECT_EQ(unsent([](TrackingState& s) { s.break_seconds_delta = 60; }, 0), 1);
  EXPECT_EQ(unsent([](TrackingState& s) { s.session_active_seconds = 60; }, 0), 0);
}

}  // namespace
}  // namespace vesk::engine
