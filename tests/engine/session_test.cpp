#include "engine/session.h"

#include "engine/engine.h"
#include "engine_fixture.h"

namespace vesk::engine {
namespace {

using testing::at;
using CountingEntropy = vesk::test::FakeEntropy;
using testing::day;
using testing::EngineTest;

const AppIdentity kEditorApp{"com.example.editor", "Editor"};
const AppIdentity kBrowserApp{"org.example.browser", "Browser"};

TEST(Session, OpensOnceWithAVersion4Id) {
  CountingEntropy entropy(CountingEntropy::counting);
  TrackingState s;
  Instant t0 = at("2025-03-04T09:00:00Z");
  count_active_minute(s, t0, entropy);
  ASSERT_TRUE(s.session_id);
  std::string id = *s.session_id;
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(s.session_started_at, t0);
  count_break_minute(s, at("2025-03-04T09:01:00Z"), entropy);
  EXPECT_EQ(s.session_id, id);
  EXPECT_EQ(s.session_started_at, t0);
}

TEST(Session, MinuteCounters) {
  CountingEntropy entropy(CountingEntropy::counting);
  TrackingState s;
  s.idle_since_active = 300;
  Instant t = at("2025-03-04T09:00:00Z");
  count_active_minute(s, t, entropy);
  EXPECT_EQ(s.idle_since_active, 0u);
  count_idle_minutes(s, 3, t, entropy);
  count_idle_minute(s, t, entropy);
  count_break_minute(s, t, entropy);
  EXPECT_EQ((std::array{s.active_seconds_delta, s.session_active_seconds, s.today_active_seconds}),
            (std::array<std::uint64_t, 3>{60, 60, 60}));
  EXPECT_EQ((std::array{s.idle_seconds_delta, s.session_idle_seconds, s.today_idle_seconds, s.idle_since_active}),
            (std::array<std::uint64_t, 4>{240, 240, 240, 240}));
  EXPECT_EQ((std::array{s.break_seconds_delta, s.session_break_seconds, s.today_break_seconds}),
            (std::array<std::uint64_t, 3>{60, 60, 60}));
}

TEST(Session, IdleMinutesOpenASession) {
  CountingEntropy entropy(CountingEntropy::counting);
  TrackingState s;
  count_idle_minutes(s, 3, at("2025-03-04T09:00:00Z"), entropy);
  EXPECT_TRUE(s.session_id);
  EXPECT_EQ(s.session_idle_seconds, 180u);
  EXPECT_EQ(s.idle_since_active, 180u);
}

TEST(Observations, OneTickSpanIsAMinute) {
  TrackingState s;
  Instant t = at("2025-03-04T09:00:00Z");
  extend_observation(s, kEditorApp, std::nullopt, ObservationKind::active, t);
  close_observation(s);
  ASSERT_EQ(s.pending_hints.size(), 1u);
  EXPECT_EQ(s.pending_hints[0].app_name, "Editor");
  EXPECT_EQ(s.pending_hints[0].started_at, t);
  EXPECT_EQ(s.pending_hints[0].ended_at, at("2025-03-04T09:01:00Z"));
  EXPECT_FALSE(s.current_hint);
}

TEST(Observations, ShorterThanAMinuteIsDropped) {
  TrackingState s;
  s.current_hint = OpenObservation{
      kEditorApp,  ObservationKind::active, at("2025-03-04T09:00:00Z"), at("2025-03-04T08:59:00.5Z"), std::nullopt,
      std::nullopt};
  close_observation(s);
  EXPECT_TRUE(s.pending_hints.empty());
  EXPECT_FALSE(s.current_hint);
}

TEST(Observations, ContinuesOnlyForTheSameAppDomainAndKind) {
  struct Case {
    AppIdentity app;
    std::optional<BrowserPage> page;
    ObservationKind kind;
    bool continues;
  };
  const BrowserPage page{"example.com", "First"};
  const Case cases[] = {
      {kBrowserApp, BrowserPage{"example.com", "Changed title"}, ObservationKind::active, true},
      {kBrowserApp, BrowserPage{"other.org", "First"}, ObservationKind::active, false},
      {kBrowserApp, std::nullopt, ObservationKind::active, false},
      {kBrowserApp, page, ObservationKind::idle, false},
      {AppIdentity{kBrowserApp.id, "Renamed"}, page, ObservationKind::active, false},
      {kEditorApp, page, ObservationKind::active, false},
  };
  for (const auto& c : cases) {
    TrackingState s;
    Instant t0 = at("2025-03-04T09:00:00Z"), t1 = at("2025-03-04T09:01:00Z");
    extend_observation(s, kBrowserApp, page, ObservationKind::active, t0);
    extend_observation(s, c.app, c.page, c.kind, t1);
    ASSERT_TRUE(s.current_hint);
    if (c.continues) {
      EXPECT_TRUE(s.pending_hints.empty());
      EXPECT_EQ(s.current_hint->started_at, t0);
      EXPECT_EQ(s.current_hint->last_tick_at, t1);
      EXPECT_EQ(s.current_hint->page_title, "First");
    } else {
      ASSERT_EQ(s.pending_hints.size(), 1u) << c.app.name;
      EXPECT_EQ(s.pending_hints[0].domain, "example.com");
      EXPECT_EQ(s.current_hint->started_at, t1);
      EXPECT_EQ(s.current_hint->app, c.app);
      EXPECT_EQ(s.current_hint->domain, c.page ? std::optional(c.page->domain) : std::nullopt);
    }
  }
}

TEST(Observations, KeepsTheNewestHundred) {
  TrackingState s;
  Instant t = at("2025-03-04T00:00:00Z");
  for (int i = 0; i < 101; ++i) {
    AppIdentity app{"app" + std::to_string(i), "App " + std::to_string(i)};
    extend_observation(s, app, std::nullopt, ObservationKind::active, t + std::chrono::minutes(i));
  }
  close_observation(s);
  ASSERT_EQ(s.pending_hints.size(), 100u);
  EXPECT_EQ(s.pending_hints.front().app_name, "App 1");
  EXPECT_EQ(s.pending_hints.back().app_name, "App 100");
}

TrackingState counted_session() {
  CountingEntropy entropy(CountingEntropy::counting);
  TrackingState s;
  s.member_id = "m-1";
  s.current_project = "p-1";
  s.last_app = kEditorApp;
  s.last_domain = "example.com";
  s.last_page_title = "Doc";
  s.is_overtime = true;
  s.idle_reclaim = IdleReclaim{5, at("2025-03-04T09:00:00Z")};
  s.consecutive_idle_minutes = 4;
  s.pending_hints = {ClosedObservation{"Older", ObservationKind::idle, at("2025-03-04T08:00:00Z"),
                                       at("2025-03-04T08:01:00Z"), std::nullopt, std::nullopt}};
  count_active_minute(s, at("2025-03-04T09:00:00Z"), entropy);
  count_idle_minute(s, at("2025-03-04T09:01:00Z"), entropy);
  count_break_minute(s, at("2025-03-04T09:02:00Z"), entropy);
  extend_observation(s, kEditorApp, std::nullopt, ObservationKind::active, at("2025-03-04T09:02:00Z"));
  return s;
}

void expect_session_cleared(const TrackingState& s) {
  EXPECT_FALSE(s.session_id);
  EXPECT_FALSE(s.session_started_at);
  EXPECT_FALSE(s.idle_reclaim);
  EXPECT_FALSE(s.last_app);
  EXPECT_FALSE(s.last_domain);
  EXPECT_FALSE(s.last_page_title);
  EXPECT_FALSE(s.current_hint);
  EXPECT_EQ(s.idle_since_active + s.consecutive_idle_minutes + s.active_seconds_delta + s.idle_seconds_delta +
                s.break_seconds_delta + s.session_active_seconds + s.session_idle_seconds + s.session_break_seconds,
            0u);
}

// The openings of the manual work day differ only in the marks their callers name.
TEST(StateChanges, OpeningTheManualDay) {
  struct Case {
    DayOpening opening;
    bool auto_stopped_after;
    bool ended_elsewhere_after;
    bool back_from_kept;
  };
  const Case cases[] = {
      {{.how = DayStartedHow::auto_}, false, true, false},
      {{.how = DayStartedHow::back}, false, true, true},
      {{.how = DayStartedHow::start_my_day, .clear_auto_stopped = false}, true, true, false},
      {{.how = DayStartedHow::again, .clear_ended_elsewhere = true}, false, false, false},
  };
  for (const auto& c : cases) {
    TrackingState s;
    s.is_on_auto_stopped = true;
    s.day_ended_elsewhere = true;
    s.day_ended_at = at("2025-03-04T09:00:00Z");
    s.day_idle_ended = true;
    s.work_day_ended_on = day("2025-03-04");
    s.last_pause_reason = PauseReason::awaiting_start;
    const Instant now = at("2025-03-04T10:00:00Z");
    open_manual_day(s, now, c.opening);
    const auto how = day_started_how_text(c.opening.how);
    EXPECT_TRUE(s.manual_work_day_active) << how;
    EXPECT_EQ(s.work_day_started_at, now) << how;
    EXPECT_EQ(s.resumed_at, now) << how;
    EXPECT_EQ(s.last_activity_at, now) << how;
    EXPECT_EQ(s.day_started_how, c.opening.how) << how;
    EXPECT_FALSE(s.day_ended_at) << how;
    EXPECT_FALSE(s.day_idle_ended) << how;
    EXPECT_FALSE(s.work_day_ended_on) << how;
    EXPECT_FALSE(s.last_pause_reason) << how;
    EXPECT_EQ(s.is_on_auto_stopped, c.auto_stopped_after) << how;
    EXPECT_EQ(s.day_ended_elsewhere, c.ended_elsewhere_after) << how;
    EXPECT_EQ(s.back_from, c.back_from_kept ? std::optional<Instant>(at("2025-03-04T09:00:00Z")) : std::nullopt) << how;
  }
}

TEST(StateChanges, OnlyThePauseInForceIsLifted) {
  const Instant now = at("2025-03-04T10:00:00Z");
  TrackingState s;
  s.last_pause_reason = PauseReason::other_app_counts;
  lift_pause(s, PauseReason::team_paused, now);
  EXPECT_EQ(s.last_pause_reason, PauseReason::other_app_counts);
  EXPECT_FALSE(s.resumed_at);
  lift_pause(s, PauseReason::other_app_counts, now);
  EXPECT_FALSE(s.last_pause_reason);
  EXPECT_EQ(s.resumed_at, now);
}

TEST(StateChanges, LeavingTheWaitAndTheTokensExpiry) {
  const Instant now = at("2025-03-04T10:00:00Z");
  TrackingState s;
  s.awaiting_start = true;
  s.start_pressed_unknown_mode = now;
  s.last_pause_reason = PauseReason::awaiting_start;
  leave_awaiting_start(s, now);
  EXPECT_FALSE(s.awaiting_start);
  EXPECT_FALSE(s.start_pressed_unknown_mode);
  EXPECT_EQ(s.last_pause_reason, PauseReason::manual_not_started);
  EXPECT_EQ(s.resumed_at, now);

  for (auto observation : {ObservationOnExpiry::close, ObservationOnExpiry::keep}) {
    TrackingState t;
    t.idle_reclaim = IdleReclaim{5, now};
    t.current_hint = OpenObservation{
        AppIdentity{"a", "A"}, ObservationKind::active, now - std::chrono::minutes(3), now, std::nullopt, std::nullopt};
    expire_token(t, observation);
    EXPECT_TRUE(t.token_expired);
    EXPECT_EQ(t.last_pause_reason, PauseReason::token_expired);
    EXPECT_FALSE(t.idle_reclaim);
    EXPECT_EQ(t.current_hint.has_value(), observation == ObservationOnExpiry::keep);
    EXPECT_EQ(t.pending_hints.size(), observation == ObservationOnExpiry::close ? 1u : 0u);
  }
}

TEST(SyncPayload, ClosesTheStretch) {
  TrackingState s = counted_session();
  std::string id = *s.session_id;
  auto p = build_sync_payload(s, at("2025-03-04T09:03:00Z"));
  ASSERT_TRUE(p);
  SessionPayload expected{id,
                          kEditorApp,
                          "p-1",
                          "example.com",
                          "Doc",
                          "m-1",
                          60,
                          60,
                          60,
                          at("2025-03-04T09:00:00Z"),
                          at("2025-03-04T09:03:00Z"),
                          true,
                          false};
  EXPECT_EQ(*p, expected);
  expect_session_cleared(s);
  // The day goes on: its totals and the closed observations stay, the open one closed.
  EXPECT_EQ(s.today_active_seconds, 60u);
  EXPECT_EQ(s.today_break_seconds, 60u);
  ASSERT_EQ(s.pending_hints.size(), 2u);
  EXPECT_EQ(s.pending_hints[1].app_name, "Editor");
  EXPECT_EQ(s.current_project, "p-1");
}

TEST(Pause, ThePayloadKeepsTheStretchsOvertimeAndTheDashboardFollowsTheCaller) {
  struct Case {
    DashboardOnPause dashboard;
    bool on_dashboard_after;
  };
  for (Case c : {Case{DashboardOnPause::clear, false}, Case{DashboardOnPause::keep, true}}) {
    TrackingState s = counted_session();
    s.is_on_dashboard = true;
    auto p = pause_counting(s, at("2025-03-04T09:03:00Z"), PauseReason::team_paused, c.dashboard);
    ASSERT_TRUE(p);
    // The overtime flag belongs to the stretch that just closed, not to the pause.
    EXPECT_TRUE(p->is_overtime);
    EXPECT_FALSE(s.is_overtime);
    EXPECT_FALSE(s.idle_reclaim);
    EXPECT_EQ(s.consecutive_idle_minutes, 0u);
    EXPECT_EQ(s.last_pause_reason, PauseReason::team_paused);
    EXPECT_EQ(s.is_on_dashboard, c.on_dashboard_after);
  }
}

TEST(SyncPayload, EndBeforeTheStartIsRaisedToTheStart) {
  TrackingState s = counted_session();
  auto p = build_sync_payload(s, at("2025-03-04T08:00:00Z"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ended_at, p->started_at);
}

TEST(SyncPayload, NothingCountedGivesNoPayloadButStillClears) {
  TrackingState s = counted_session();
  s.session_active_seconds = s.session_idle_seconds = s.session_break_seconds = 0;
  s.active_seconds_delta = 60;
  EXPECT_FALSE(build_sync_payload(s, at("2025-03-04T09:03:00Z")));
  expect_session_cleared(s);
  EXPECT_EQ(s.today_active_seconds, 60u);
  EXPECT_EQ(s.today_idle_seconds, 60u);

  TrackingState none;
  EXPECT_FALSE(build_sync_payload(none, at("2025-03-04T09:03:00Z")));
}

StatusRules rules(api::ScheduleMode mode) {
  StatusRules r;
  r.scheduleMode = mode;
  r.schedule_unset = mode == api::ScheduleMode::other;
  return r;
}

TEST(CountingWindow, Cases) {
  const Instant now = at("2025-03-04T12:00:00Z");
  StatusRules shift = rules(api::ScheduleMode::shift);
  shift.shift_window = {at("2025-03-04T09:00:00Z"), at("2025-03-04T11:45:00Z")};  // tail 30 min
  StatusRules shift_late = shift;
  shift_late.overtime_tail = std::chrono::minutes(10);
  StatusRules paused = shift;
  paused.trackingPaused = true;
  StatusRules no_shift = rules(api::ScheduleMode::shift);
  StatusRules manual = rules(api::ScheduleMode::manual);
  StatusRules neither = rules(api::ScheduleMode::other);

  TrackingState plain;
  TrackingState manual_on;
  manual_on.manual_work_day_active = true;
  TrackingState awaiting = manual_on;
  awaiting.awaiting_start = true;
  TrackingState on_break;
  on_break.break_active = true;
  TrackingState other_app;
  other_app.other_app_counts = true;
  TrackingState clocked_out;
  clocked_out.shift_clocked_out_date = day("2025-03-04");
  TrackingState clocked_out_yesterday;
  clocked_out_yesterday.shift_clocked_out_date = day("2025-03-03");

  struct Case {
    const char* name;
    const TrackingState& state;
    std::optional<StatusRules> rules;
    bool expected;
  };
  const Case cases[] = {
      {"no status", plain, std::nullopt, false},
      {"shift inside tail", plain, shift, true},
      {"shift past a shorter tail", plain, shift_late, false},
      {"team paused", plain, paused, false},
      {"shift mode without a shift", plain, no_shift, false},
      {"manual day open", manual_on, manual, true},
      {"manual day closed", plain, manual, false},
      {"neither mode", manual_on, neither, false},
      {"awaiting start", awaiting, manual, false},
      {"break", on_break, shift, false},
      {"other app counts", other_app, shift, false},
      {"clocked out today", clocked_out, shift, false},
      {"clocked out yesterday", clocked_out_yesterday, shift, true},
  };
  for (const auto& c : cases) EXPECT_EQ(in_counting_window(c.state, c.rules, now), c.expected) << c.name;

  // The clock-out date is the member's local date: 20:00 UTC is already 5 March in Tokyo.
  StatusRules evening = rules(api::ScheduleMode::shift);
  evening.shift_window = {at("2025-03-04T19:00:00Z"), at("2025-03-04T21:00:00Z")};
  StatusRules tokyo = evening;
  tokyo.zone = "Asia/Tokyo";
  TrackingState clocked_out_5th;
  clocked_out_5th.shift_clocked_out_date = day("2025-03-05");
  EXPECT_TRUE(in_counting_window(clocked_out_5th, evening, at("2025-03-04T20:00:00Z")));
  EXPECT_FALSE(in_counting_window(clocked_out_5th, tokyo, at("2025-03-04T20:00:00Z")));

  // The window's edges count.
  EXPECT_TRUE(in_counting_window(plain, shift, at("2025-03-04T09:00:00Z")));
  EXPECT_TRUE(in_counting_window(plain, shift, at("2025-03-04T12:15:00Z")));
  EXPECT_FALSE(in_counting_window(plain, shift, at("2025-03-04T12:15:00.000000001Z")));
  EXPECT_FALSE(in_counting_window(plain, shift, at("2025-03-04T08:59:59Z")));
}

TEST_F(EngineTest, TheBackoffReturnsToIdleAndCancelsThePlannedRetryWhenAsked) {
  auto e = load();
  for (auto retry : {PlannedRetry::cancel, PlannedRetry::keep}) {
    {
      auto b = e->backoff.lock();
      b->attempt = 3;
      b->next_try = MonoTime{} + std::chrono::seconds(90);
    }
    const std::uint64_t generation = e->retry_generation.load();
    return_backoff_to_idle(*e, retry);
    EXPECT_EQ(e->backoff.lock()->attempt, 0u);
    EXPECT_FALSE(e->backoff.lock()->next_try);
    EXPECT_EQ(e->retry_generation.load(), generation + (retry == PlannedRetry::cancel ? 1 : 0));
  }
}

TEST_F(EngineTest, ExpiredSessionOnlyForTheSameSignIn) {
  auto e = load();
  e->state.lock()->member_id = "m-1";
  SignInStamp stamp;
  {
    auto st = e->state.lock();
    stamp = capture_sign_in(*st, e->status);
  }
  e->session_live = true;
  e->status.lock()->sign_in_generation += 1;
  mark_session_expired(*e, stamp);
  EXPECT_TRUE(e->session_live);
  EXPECT_FALSE(e->changed.try_wait());

  {
    auto st = e->state.lock();
    stamp = capture_sign_in(*st, e->status);
  }
  mark_session_expired(*e, stamp);
  EXPECT_FALSE(e->session_live);
  EXPECT_TRUE(e->changed.try_wait());
}

}  // namespace
}  // namespace vesk::engine
