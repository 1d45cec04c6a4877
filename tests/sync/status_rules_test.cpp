// The pure parts of the status refresh: the rules derived from a status, the consent
// version test, the polling intervals, the retry planning, the project switch and the
// engine's reaction to a status.
#include "sync/backoff.h"
#include "sync/status_refresh.h"

#include "support/fake_entropy.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vesk;
using namespace vesk::sync;
using namespace std::chrono_literals;
using std::chrono::seconds;

namespace {

api::ExtensionStatusData base_status() {
  api::ExtensionStatusData s;
  s.memberId = "m-1";
  s.orgId = "o-1";
  s.timezone = "Europe/Berlin";
  return s;
}

struct MinutesCase {
  std::optional<double> minutes;
  long expected_seconds;
};

TEST(StatusRules, OvertimeTail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto c :
       std::vector<MinutesCase>{{45.9, 2700}, {-5, 0}, {200, 3600}, {std::nullopt, 1800}, {nan, 1800}, {0, 0}}) {
    auto s = base_status();
    s.overtimeTailMinutes = c.minutes;
    EXPECT_EQ(derive_status_rules(s).overtime_tail, seconds(c.expected_seconds)) << c.minutes.value_or(-1);
  }
}

TEST(StatusRules, DayIdleEnd) {
  for (auto c : std::vector<MinutesCase>{{0.5, 7200}, {2000, 86400}, {90.7, 5400}, {1, 60}, {std::nullopt, 7200}}) {
    auto s = base_status();
    s.dayIdleEndMinutes = c.minutes;
    EXPECT_EQ(derive_status_rules(s).day_idle_end, seconds(c.expected_seconds)) << c.minutes.value_or(-1);
  }
}

TEST(StatusRules, ReviewAfter) {
  auto s = base_status();
  s.dayReviewAfterMinutes = 0.9;
  EXPECT_EQ(derive_status_rules(s).review_after_seconds, std::nullopt);
  s.dayReviewAfterMinutes = 90.5;
  EXPECT_EQ(derive_status_rules(s).review_after_seconds, 5400u);
  s.dayReviewAfterMinutes = std::numeric_limits<double>::infinity();
  EXPECT_EQ(derive_status_rules(s).review_after_seconds, std::nullopt);
  s.dayReviewAfterMinutes = 1e300;
  EXPECT_EQ(derive_status_rules(s).review_after_seconds, std::numeric_limits<std::uint64_t>::max());
}

TEST(StatusRules, Intervals) {
  struct Case {
    std::optional<double> minutes;
    std::chrono::nanoseconds sync, status;
  };
  const std::vector<Case> cases{
      {0.5, 60s, 300s},      {2.5, 150s, 300s},
      {90, 3600s, 5400s},    {0, 300s, 7200s},
      {-3, 300s, 7200s},     {std::nullopt, 300s, 7200s},
      {1, 60s, 300s},        {30, 1800s, 1800s},
      {1000, 3600s, 43200s}, {1.01, std::chrono::nanoseconds(60'600'000'000), 300s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_interval_from(c.minutes), c.sync) << c.minutes.value_or(-1);
    EXPECT_EQ(status_refresh_interval_from(c.minutes), c.status) << c.minutes.value_or(-1);
  }
}

TEST(StatusRules, ConsentVersion) {
  for (const char* ok : {"3.1", "3.1.0", "3.10", "4", "3.2", "10", "+3.1", "3.+1", "+4", "+3.+1.+0"})
    EXPECT_TRUE(consent_version_ok(std::string(ok))) << ok;
  for (const char* bad : {"3.0.9", "3", "3.1-beta", "", "3..1", "-4", "v3.1", "3.1.", "99999999999999999999", "+",
                          "+.1", "++3.1", "+-3.1", "3.+-1", " 3.1", "+3.0"})
    EXPECT_FALSE(consent_version_ok(std::string(bad))) << bad;
  EXPECT_FALSE(consent_version_ok(std::nullopt));
}

TEST(StatusRules, WhoCountsAndModes) {
  using api::TrackingMode;
  struct Case {
    std::optional<TrackingMode> mode;
    std::optional<bool> own;
    engine::CountingClient client;
    bool browser;
  };
  const std::vector<Case> cases{
      {TrackingMode::extension_only, std::nullopt, engine::CountingClient::other_app, false},
      {TrackingMode::extension_with_fallback, false, engine::CountingClient::other_app, false},
      {TrackingMode::extension_only, true, engine::CountingClient::this_app, false},
      {TrackingMode::browser_with_verification, std::nullopt, engine::CountingClient::this_app, true},
      {TrackingMode::browser_only, true, engine::CountingClient::this_app, false},
      {TrackingMode::desktop_only, std::nullopt, engine::CountingClient::this_app, false},
      {TrackingMode::other, std::nullopt, engine::CountingClient::undecided, false},
      {std::nullopt, std::nullopt, engine::CountingClient::undecided, false},
  };
  for (const auto& c : cases) {
    auto s = base_status();
    s.trackingMode = c.mode;
    s.countsOnItsOwn = c.own;
    auto r = derive_status_rules(s);
    EXPECT_EQ(r.counting_client, c.client);
    EXPECT_EQ(r.browser_tracking_mode, c.browser);
  }
}

TEST(StatusRules, StartModeRoleZoneAndLists) {
  auto s = base_status();
  s.dayStartMode = api::DayStartMode::auto_;
  EXPECT_TRUE(derive_status_rules(s).auto_start);
  s.autoTrackingAvailable = false;
  EXPECT_FALSE(derive_status_rules(s).auto_start);
  s.autoTrackingAvailable = true;
  s.dayStartMode = api::DayStartMode::manual;
  EXPECT_FALSE(derive_status_rules(s).auto_start);

  EXPECT_EQ(derive_status_rules(s).role, engine::Role::member);
  s.role = api::MemberRole::other;
  EXPECT_EQ(derive_status_rules(s).role, engine::Role::member);
  s.role = api::MemberRole::admin;
  EXPECT_EQ(derive_status_rules(s).role, engine::Role::admin);

  EXPECT_EQ(derive_status_rules(s).zone, "Europe/Berlin");
  s.timezone = "Mars/Olympus";
  EXPECT_EQ(derive_status_rules(s).zone, "UTC");

  EXPECT_TRUE(derive_status_rules(s).schedule_unset);
  s.scheduleMode = api::ScheduleMode::manual;
  EXPECT_FALSE(derive_status_rules(s).schedule_unset);

  s.trackingBlocklist = {"YouTube.COM", "ÉCOLE.example"};
  s.trackingExcludedApps = {{"Org.KeePassXC.KeePassXC", "KeePassXC"}};
  auto r = derive_status_rules(s);
  EXPECT_EQ(r.trackingBlocklist, (std::vector<std::string>{"youtube.com", "école.example"}));
  EXPECT_EQ(r.excluded_app_ids, (std::set<std::string>{"org.keepassxc.keepassxc"}));
  EXPECT_FALSE(r.trackingPaused);
  s.trackingPaused = api::TrackingPaused{};
  EXPECT_TRUE(derive_status_rules(s).trackingPaused);
}

TEST(StatusRules, ShiftTimes) {
  auto s = base_status();
  api::CurrentShiftWindow w;
  w.startUtc = "2026-03-02T08:00:00.000Z";
  w.endUtc = "2026-03-02T16:00:00+00:00";
  s.currentShift = w;
  s.nextShiftStartUtc = "tomorrow";
  auto r = derive_status_rules(s);
  ASSERT_TRUE(r.shift_window);
  EXPECT_EQ(r.shift_window->second - r.shift_window->first, std::chrono::hours(8));
  EXPECT_EQ(r.nextShiftStartUtc, std::nullopt);
  s.currentShift->endUtc = "16:00";
  EXPECT_EQ(derive_status_rules(s).shift_window, std::nullopt);
}

TEST(StatusRules, TodaySeconds) {
  EXPECT_EQ(today_seconds_from(-4), 0u);
  EXPECT_EQ(today_seconds_from(5400.9), 5400u);
  EXPECT_EQ(today_seconds_from(std::nan("")), 0u);
  EXPECT_EQ(today_seconds_from(1e30), std::numeric_limits<std::uint64_t>::max());
}

const MonoTime kT0 = MonoTime{} + std::chrono::hours(100);

TEST(Backoff, UnforcedSequenceWithoutJitter) {
  engine::Backoff b;
  std::vector<long> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(std::chrono::floor<seconds>(backoff_next_delay(b, kT0, false, 0)).count());
  EXPECT_EQ(seen, (std::vector<long>{30, 60, 120, 240, 480, 900, 900, 900}));
  EXPECT_EQ(b.attempt, 8u);
  EXPECT_EQ(b.next_try, kT0 + 900s);
}

TEST(Backoff, JitterAddsAtMostAQuarter) {
  engine::Backoff b;
  const double r = 0.9999999;
  const std::vector<std::pair<long, long>> ranges{{30, 37}, {60, 75}, {120, 150}, {240, 300}, {480, 600}, {900, 1125}};
  for (auto [lo, hi] : ranges) {
    auto d = backoff_next_delay(b, kT0, false, r);
    EXPECT_GE(d, seconds(lo));
    EXPECT_LT(d, seconds(hi) + 1s);
  }
  engine::Backoff odd;
  EXPECT_EQ(backoff_next_delay(odd, kT0, false, std::nan("")), 30s);
  EXPECT_EQ(backoff_next_delay(odd, kT0, false, -2), 60s);
}

TEST(Backoff, RateLimitedWaitsAtLeastAMinute) {
  engine::Backoff b;
  EXPECT_EQ(backoff_next_delay(b, kT0, true, 0), 60s);
  EXPECT_EQ(backoff_next_delay(b, kT0, true, 0), 60s);
  EXPECT_EQ(backoff_next_delay(b, kT0, true, 0), 120s);
}

TEST(Backoff, AttemptStopsAtItsMaximum) {
  engine::Backoff b;
  b.attempt = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(backoff_next_delay(b, kT0, false, 0), 900s);
  EXPECT_EQ(b.attempt, std::numeric_limits<std::uint32_t>::max());
}

TEST(Backoff, ForcedRetries) {
  engine::Backoff first;
  EXPECT_EQ(backoff_forced_retry(first, kT0, false, 0), 30s);
  EXPECT_EQ(first.attempt, 1u);

  engine::Backoff later{kT0 + 200s, 3};
  EXPECT_EQ(backoff_forced_retry(later, kT0, false, 0), std::nullopt);
  EXPECT_EQ(later.next_try, kT0 + 200s);
  EXPECT_EQ(later.attempt, 3u);
  EXPECT_EQ(backoff_forced_retry(later, kT0, true, 0), std::nullopt);  // the later retry stays
  EXPECT_EQ(later.next_try, kT0 + 200s);

  engine::Backoff soon{kT0 + 10s, 3};
  EXPECT_EQ(backoff_forced_retry(soon, kT0, true, 0), 60s);
  EXPECT_EQ(soon.next_try, kT0 + 60s);
  EXPECT_EQ(soon.attempt, 3u);
}

TEST(Backoff, JitterFromEntropy) {
  test::FakeEntropy zero(0);
  EXPECT_EQ(backoff_jitter(zero), 0.0);
  test::FakeEntropy full(0xff);
  EXPECT_LT(backoff_jitter(full), 1.0);
  EXPECT_GT(backoff_jitter(full), 0.999);
  full.set_failing(true);
  EXPECT_EQ(backoff_jitter(full), 0.5);
}

TEST(SwitchProject, ClosesTheSessionAndKeepsWhereTheMemberWas) {
  auto s = vesk::testing::open_session_state();
  s.last_active_tick_at = vesk::testing::at("2026-01-05T09:10:00Z");
  s.last_page_title = "Spec";
  auto p = switch_project(s, std::string("proj-2"), vesk::testing::at("2026-01-05T09:15:00Z"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ended_at, vesk::testing::at("2026-01-05T09:10:00Z"));
  EXPECT_EQ(p->current_project, "proj-1");
  EXPECT_EQ(s.current_project, "proj-2");
  EXPECT_EQ(s.last_domain, "docs.example.com");
  EXPECT_EQ(s.last_page_title, "Spec");
  ASSERT_TRUE(s.last_app);
  EXPECT_EQ(s.last_app->name, "Firefox");
  EXPECT_FALSE(s.session_id);

  // Nothing counted: no payload, and the open observation stays open.
  engine::TrackingState empty;
  empty.current_project = "proj-1";
  empty.current_hint = engine::OpenObservation{};
  EXPECT_FALSE(switch_project(empty, std::nullopt, vesk::testing::at("2026-01-05T09:15:00Z")));
  EXPECT_EQ(empty.current_project, std::nullopt);
  EXPECT_TRUE(empty.current_hint);
}

TEST(MemberStatusReset, NewGenerationAndEverythingElseForgotten) {
  engine::MemberStatus st;
  st.sign_in_generation = 41;
  st.rules = engine::StatusRules{};
  st.memberName = "Ada";
  st.sync_interval = 60s;
  auto old_lock = st.refresh_lock;
  reset_member_status(st);
  EXPECT_EQ(st.sign_in_generation, 42u);
  EXPECT_FALSE(st.rules);
  EXPECT_FALSE(st.memberName);
  EXPECT_EQ(st.sync_interval, 300s);
  EXPECT_NE(st.refresh_lock, old_lock);
  EXPECT_FALSE(st.refresh_lock->cache.result);
}

// ---------------------------------------------------------------------------------------
// The engine's reaction to a status, case by case: the state before, the record, and
// what the state and the reaction must be afterwards.

namespace reaction {

using engine::PauseReason;
using std::chrono::minutes;
using vesk::testing::open_session_state;
using vesk::testing::sid;

const Instant kNow = vesk::testing::at("2026-01-05T10:00:00Z");
const Instant kFetchStarted = kNow - seconds(2);

struct Scene {
  engine::TrackingState s;
  engine::MemberStatus ms;
  api::ExtensionStatusData status = base_status();
  StatusArrival in{true, FetchStart{MonoTime{} + 100s, kFetchStarted}, kNow, MonoTime{} + 102s};

  StatusReaction run() { return react_to_status(s, ms, derive_status_rules(status), status, in); }
};

// A member counting in a manual day opened at 09:00 Berlin time (08:00 UTC).
Scene manual_day() {
  Scene c;
  c.s = open_session_state();
  c.s.today_date = engine::Date{date::year{2026}, date::month{1}, date::day{5}};
  c.s.manual_work_day_active = true;
  c.s.work_day_started_at = vesk::testing::at("2026-01-05T08:00:00Z");
  c.s.last_active_tick_at = kNow - minutes(1);
  c.status.scheduleMode = api::ScheduleMode::manual;
  c.status.consentVersion = "3.1";
  c.status.availableProjects = {api::StatusProjectOption{true, "#fff", "proj-1", "One"}};
  return c;
}

struct Case {
  const char* name;
  std::function<void(Scene&)> given;
  // Applied to a copy of the state before, it gives the state expected afterwards.
  std::function<void(engine::TrackingState&)> changes;
  std::size_t payloads = 0;
  bool clear_since = false;
  bool started_by_status = false;
};

// The stretch closed for a pause: the session and its counters are gone.
void session_closed(engine::TrackingState& e) {
  e.session_id.reset();
  e.session_started_at.reset();
  e.session_active_seconds = e.active_seconds_delta = 0;
  e.last_app.reset();
  e.last_domain.reset();
}

TEST(StatusReaction, StateChangesByCase) {
  const std::vector<Case> cases{
      {"nothing to react to", [](Scene&) {}, [](engine::TrackingState&) {}},
      {"the service's larger total for today wins", [](Scene& c) { c.status.todayActiveSeconds = 900.7; },
       [](engine::TrackingState& e) { e.today_active_seconds = 900; }},
      {"a smaller total for today is ignored", [](Scene& c) { c.status.todayActiveSeconds = 60; },
       [](engine::TrackingState&) {}},
      {"a total for another day is ignored",
       [](Scene& c) {
         c.status.todayActiveSeconds = 900;
         c.s.today_date = engine::Date{date::year{2026}, date::month{1}, date::day{4}};
       },
       [](engine::TrackingState&) {}},
      {"a team pause closes the session",
       [](Scene& c) {
         c.status.trackingPaused = api::TrackingPaused{};
         c.s.break_active = true;
         c.s.is_on_dashboard = true;
         c.s.consecutive_idle_minutes = 3;
       },
       [](engine::TrackingState& e) {
         session_closed(e);
         e.break_active = false;
         e.is_on_dashboard = false;
         e.consecutive_idle_minutes = 0;
         e.last_pause_reason = PauseReason::team_paused;
       },
       1, true},
      {"the next status without the pause resumes", [](Scene& c) { c.s.last_pause_reason = PauseReason::team_paused; },
       [](engine::TrackingState& e) {
         e.last_pause_reason.reset();
         e.resumed_at = kNow;
       }},
      {"another client counts", [](Scene& c) { c.status.trackingMode = api::TrackingMode::extension_only; },
       [](engine::TrackingState& e) {
         session_closed(e);
         e.other_app_counts = true;
         e.last_pause_reason = PauseReason::other_app_counts;
       },
       1},
      {"this client counts again",
       [](Scene& c) {
         c.status.trackingMode = api::TrackingMode::desktop_only;
         c.s.other_app_counts = true;
         c.s.last_pause_reason = PauseReason::other_app_counts;
       },
       [](engine::TrackingState& e) {
         e.other_app_counts = false;
         e.last_pause_reason.reset();
         e.resumed_at = kNow;
       }},
      {"an undecided client leaves the flag", [](Scene& c) { c.s.other_app_counts = true; },
       [](engine::TrackingState&) {}},
      {"the automatic start ends the wait",
       [](Scene& c) {
         c.status.dayStartMode = api::DayStartMode::auto_;
         c.s.awaiting_start = true;
         c.s.start_pressed_unknown_mode = kNow - minutes(5);
         c.s.last_pause_reason = PauseReason::awaiting_start;
       },
       [](engine::TrackingState& e) {
         e.awaiting_start = false;
         e.start_pressed_unknown_mode.reset();
         e.resumed_at = kNow;
         e.last_pause_reason = PauseReason::manual_not_started;
       },
       0, false, true},
      {"no automatic start without the service's offer",
       [](Scene& c) {
         c.status.dayStartMode = api::DayStartMode::auto_;
         c.status.autoTrackingAvailable = false;
         c.s.awaiting_start = true;
       },
       [](engine::TrackingState&) {}},
      {"a day ended elsewhere ends the manual day", [](Scene& c) { c.status.dayEndedByMemberOn = "2026-01-05"; },
       [](engine::TrackingState& e) {
         session_closed(e);
         e.manual_work_day_active = false;
         e.work_day_started_at.reset();
         e.work_day_ended_on = engine::Date{date::year{2026}, date::month{1}, date::day{5}};
         e.day_ended_at = kNow;
         e.day_ended_elsewhere = true;
         e.last_pause_reason = PauseReason::manual_not_started;
       },
       1, true},
      {"a day opened after the fetch started stays open",
       [](Scene& c) {
         c.status.dayEndedByMemberOn = "2026-01-05";
         c.s.work_day_started_at = kFetchStarted + seconds(1);
       },
       [](engine::TrackingState&) {}},
      {"an end of another day leaves today's day open", [](Scene& c) { c.status.dayEndedByMemberOn = "2026-01-04"; },
       [](engine::TrackingState&) {}},
      {"a pending start-again outranks the service's end",
       [](Scene& c) {
         c.status.dayEndedByMemberOn = "2026-01-05";
         c.s.pending_day_action =
             engine::PendingDayAction{api::DayAction::start_again, kNow - minutes(3),
                                      engine::Date{date::year{2026}, date::month{1}, date::day{5}}, "Europe/Berlin"};
       },
       [](engine::TrackingState&) {}},
      {"a day action accepted after the fetch started keeps the held date",
       [](Scene& c) {
         c.status.dayEndedByMemberOn = "2026-01-05";
         c.ms.day_action_posted_at = c.in.started.mono + 1s;
       },
       [](engine::TrackingState&) {}},
      {"a project no longer offered closes the session", [](Scene& c) { c.status.availableProjects.clear(); },
       [](engine::TrackingState& e) {
         session_closed(e);
         e.last_app = engine::AppIdentity{"org.mozilla.firefox", "Firefox"};
         e.last_domain = "docs.example.com";
         e.current_project.reset();
       },
       1},
      {"the project options stand in for an empty project list",
       [](Scene& c) {
         c.status.availableProjects.clear();
         c.status.projectOptions = {api::ExtensionStatusDataProjectOptionsItem{"proj-1", "One"}};
       },
       [](engine::TrackingState&) {}},
  };
  for (const Case& c : cases) {
    Scene scene = manual_day();
    c.given(scene);
    engine::TrackingState expected = scene.s;
    c.changes(expected);
    StatusReaction r = scene.run();
    EXPECT_EQ(scene.s, expected) << c.name;
    EXPECT_EQ(r.payloads.size(), c.payloads) << c.name;
    EXPECT_EQ(r.clear_since, c.clear_since) << c.name;
    EXPECT_EQ(r.started_by_status, c.started_by_status) << c.name;
  }
}

TEST(StatusReaction, PayloadsKeepTheOrderOfTheSteps) {
  Scene c = manual_day();
  c.status.trackingPaused = api::TrackingPaused{};
  c.status.dayEndedByMemberOn = "2026-01-05";
  c.status.availableProjects.clear();
  // The pause closes the counted stretch; the day's end and the project switch then find
  // nothing counted, so only the pause's payload travels.
  auto r = c.run();
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0].session_id, sid(7));
  EXPECT_EQ(r.payloads[0].ended_at, kNow - minutes(1));
  EXPECT_TRUE(r.clear_since);
  EXPECT_FALSE(c.s.manual_work_day_active);
  EXPECT_FALSE(c.s.current_project);
}

TEST(StatusReaction, TheMemberStatusTakesTheRecord) {
  Scene c = manual_day();
  c.status.memberName = "Ada";
  c.status.orgName = "Acme";
  c.status.onePerson = true;
  c.status.syncIntervalMinutes = 2.5;
  c.status.minimumExtensionVersion = "1.2.0";
  c.status.todayActiveSeconds = -4;
  c.run();
  ASSERT_TRUE(c.ms.rules);
  EXPECT_TRUE(c.ms.rules->consent_ok);
  EXPECT_EQ(c.ms.consentCurrent, true);
  EXPECT_EQ(c.ms.todayActiveSeconds, 0u);
  EXPECT_EQ(c.ms.last_fetch_at, c.in.applied_at);
  EXPECT_EQ(c.ms.memberName, "Ada");
  EXPECT_EQ(c.ms.orgName, "Acme");
  EXPECT_EQ(c.ms.onePerson, true);
  EXPECT_EQ(c.ms.timezone, "Europe/Berlin");
  EXPECT_EQ(c.ms.sync_interval, 150s);
  EXPECT_EQ(c.ms.minimum_version, "1.2.0");
  ASSERT_EQ(c.ms.projects.size(), 1u);
  EXPECT_EQ(c.ms.projects[0].id, "proj-1");
}

TEST(StatusReaction, ConsentFromTheRequestOrTheLastAnswer) {
  struct ConsentCase {
    std::optional<bool> fetched;
    std::optional<bool> held;
    const char* version;
    bool ok;
    std::optional<bool> held_after;
  };
  const std::vector<ConsentCase> cases{
      {true, std::nullopt, "3.1", true, true},
      {false, true, "3.1", false, false},
      {std::nullopt, false, "3.1", false, false},  // the consent request failed
      {std::nullopt, std::nullopt, "3.1", true, std::nullopt},
      {true, std::nullopt, "3.0.9", false, true},
  };
  for (const auto& k : cases) {
    Scene c = manual_day();
    c.in.consent = k.fetched;
    c.ms.consentCurrent = k.held;
    c.status.consentVersion = k.version;
    c.run();
    EXPECT_EQ(c.ms.rules->consent_ok, k.ok) << k.version << " " << k.fetched.value_or(-1) << k.held.value_or(-1);
    EXPECT_EQ(c.ms.consentCurrent, k.held_after);
  }
}

TEST(StatusReaction, TheDayEndedDate) {
  const engine::Date today{date::year{2026}, date::month{1}, date::day{5}};
  const engine::Date yesterday{date::year{2026}, date::month{1}, date::day{4}};
  // A pending end gives its own date, whatever the record says.
  Scene pending = manual_day();
  pending.s.pending_day_action = engine::PendingDayAction{api::DayAction::end, kNow, yesterday, "UTC"};
  pending.status.dayEndedByMemberOn = "2026-01-05";
  pending.run();
  EXPECT_EQ(pending.ms.rules->dayEndedByMemberOn, yesterday);
  // A day action accepted after the fetch started keeps the held date.
  Scene kept = manual_day();
  kept.ms.rules = engine::StatusRules{};
  kept.ms.rules->dayEndedByMemberOn = yesterday;
  kept.ms.day_action_posted_at = kept.in.started.mono + 1s;
  kept.status.dayEndedByMemberOn = "2026-01-05";
  kept.run();
  EXPECT_EQ(kept.ms.rules->dayEndedByMemberOn, yesterday);
  // Otherwise the record's, unreadable as none.
  Scene record = manual_day();
  record.status.dayEndedByMemberOn = "2026-01-05";
  record.run();
  EXPECT_EQ(record.ms.rules->dayEndedByMemberOn, today);
  Scene unreadable = manual_day();
  unreadable.status.dayEndedByMemberOn = "5 Jan";
  unreadable.run();
  EXPECT_EQ(unreadable.ms.rules->dayEndedByMemberOn, std::nullopt);
}

}  // namespace reaction

}  // namespace
