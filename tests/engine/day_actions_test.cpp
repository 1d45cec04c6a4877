#include "engine/day_actions.h"

#include "base/json.h"
#include "engine/engine_view.h"
#include "engine/session.h"
#include "engine/start_book.h"
#include "engine_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vesk::engine {
namespace {

using std::chrono::minutes;
using testing::at;
using testing::day;
using testing::EngineTest;
namespace fs = std::filesystem;

// An engine whose sync channel the test reads, with a member signed in and, when given,
// a status in `mode` and `zone`.
class DayActionTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    e_ = load();
    rx_ = std::move(*e_->sync_rx.lock());
    e_->state.lock()->member_id = "m-1";
    e_->session_live = true;
  }

  void status(api::ScheduleMode mode, std::string zone = "UTC") {
    StatusRules r;
    r.consent_ok = true;
    r.scheduleMode = mode;
    r.zone = std::move(zone);
    e_->status.lock()->rules = r;
  }
  StatusRules& rules() { return *e_->status.lock()->rules; }  // only while the test runs alone

  // The names of the messages sent so far, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> names;
    while (auto m = rx_->try_recv()) {
      names.push_back(std::visit(
          [&](auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Finalize>) {
              finalized_.push_back(v.payload);
              return "Finalize";
            } else if constexpr (std::is_same_v<T, SyncNow>) {
              return "SyncNow";
            } else {
              return "other";
            }
          },
          *m));
    }
    return names;
  }

  // engine-state.json as the engine reads it back.
  TrackingState saved() {
    auto st = parse_tracking_state(get("engine-state.json"));
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    return st.value_or(TrackingState{});
  }
  bool state_file_exists() { return fs::exists(dir_ / "engine-state.json"); }
  TrackingState state() { return e_->state.copy(); }
  std::optional<Instant> since() { return *e_->since.lock(); }

  std::shared_ptr<Engine> e_;
  std::optional<SyncReceiver> rx_;
  std::vector<SessionPayload> finalized_;
};

TEST_F(DayActionTest, StartBreakRefusedWhileAwaitingOrPaused) {
  for (bool awaiting : {true, false}) {
    status(api::ScheduleMode::manual);
    if (awaiting)
      e_->state.lock()->awaiting_start = true;
    else
      rules().trackingPaused = true;
    TrackingState before = state();
    *e_->since.lock() = at("2025-03-04T08:00:00Z");
    engine_start_break(*e_);
    EXPECT_EQ(since(), std::nullopt);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(state_file_exists()) << "a refused break is not saved";
    e_->state.lock()->awaiting_start = false;
  }
}

TEST_F(DayActionTest, BreakStartAndEnd) {
  status(api::ScheduleMode::manual);
  {
    auto st = e_->state.lock();
    st->manual_work_day_active = true;
    st->current_hint = OpenObservation{{"com.example.editor", "Editor"},
                                       ObservationKind::active,
                                       at("2025-03-04T09:50:00Z"),
                                       at("2025-03-04T09:59:00Z"),
                                       std::nullopt,
                                       std::nullopt};
  }
  engine_start_break(*e_);
  TrackingState s = saved();
  EXPECT_TRUE(s.break_active);
  EXPECT_EQ(s.break_started_at, at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(s.last_pause_reason, PauseReason::break_);
  EXPECT_FALSE(s.current_hint);
  EXPECT_EQ(s.pending_hints.size(), 1u);
  EngineView v = build_engine_view(*e_);
  EXPECT_TRUE(v.breakActive);
  EXPECT_EQ(v.pauseReason, "break");
  EXPECT_EQ(v.breakStartedAtMs, to_unix_millis(at("2025-03-04T10:00:00Z")));

  // A second press keeps the break's start and saves again.
  clock->set_wall(at("2025-03-04T10:05:00Z"));
  fs::remove(dir_ / "engine-state.json");
  engine_start_break(*e_);
  EXPECT_EQ(saved().break_started_at, at("2025-03-04T10:00:00Z"));

  clock->set_wall(at("2025-03-04T10:20:00Z"));
  engine_end_break(*e_);
  s = saved();
  EXPECT_FALSE(s.break_active);
  EXPECT_FALSE(s.break_started_at);
  EXPECT_EQ(s.resumed_at, at("2025-03-04T10:20:00Z"));
  EXPECT_EQ(s.last_pause_reason, std::nullopt);
  EXPECT_TRUE(sent().empty());
}

TEST_F(DayActionTest, EndBreakWithoutABreakStillResumes) {
  e_->state.lock()->last_pause_reason = PauseReason::idle;
  engine_end_break(*e_);
  TrackingState s = saved();
  EXPECT_EQ(s.resumed_at, at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(s.last_pause_reason, PauseReason::idle);
}

TEST_F(DayActionTest, StartDayWays) {
  struct Case {
    const char* name;
    bool start_now;
    std::function<void(DayActionTest&)> set;
    DayStartedHow how;
    bool pending_start_again;
  } cases[] = {
      {"fresh day, start my day", false, [](DayActionTest&) {}, DayStartedHow::start_my_day, false},
      {"fresh day, start now", true, [](DayActionTest&) {}, DayStartedHow::start_now, false},
      {"ended here today", false, [](DayActionTest& t) { t.e_->state.lock()->work_day_ended_on = day("2025-03-04"); },
       DayStartedHow::again, true},
      {"ended elsewhere today", true, [](DayActionTest& t) { t.rules().dayEndedByMemberOn = day("2025-03-04"); },
       DayStartedHow::again, true},
      {"ended on its own", false,
       [](DayActionTest& t) {
         auto st = t.e_->state.lock();
         st->day_ended_at = at("2025-03-04T08:00:00Z");
         st->day_idle_ended = true;
       },
       DayStartedHow::again, false},
      {"ended yesterday", false, [](DayActionTest& t) { t.e_->state.lock()->work_day_ended_on = day("2025-03-03"); },
       DayStartedHow::start_my_day, false},
  };
  for (const auto& k : cases) {
    *e_->state.lock() = TrackingState{};
    e_->state.lock()->member_id = "m-1";
    e_->state.lock()->last_pause_reason = PauseReason::manual_not_started;
    e_->state.lock()->day_ended_elsewhere = true;
    status(api::ScheduleMode::manual);
    k.set(*this);
    *e_->since.lock() = at("2025-03-04T07:00:00Z");
    engine_start_day(*e_, k.start_now);
    TrackingState s = saved();
    EXPECT_TRUE(s.manual_work_day_active) << k.name;
    EXPECT_EQ(s.day_started_how, k.how) << k.name;
    EXPECT_EQ(s.work_day_started_at, at("2025-03-04T10:00:00Z")) << k.name;
    EXPECT_EQ(s.resumed_at, s.work_day_started_at) << k.name;
    EXPECT_FALSE(s.work_day_ended_on || s.day_ended_at || s.day_idle_ended || s.day_ended_elsewhere) << k.name;
    EXPECT_EQ(s.last_pause_reason, std::nullopt) << k.name;
    if (k.pending_start_again) {
      ASSERT_TRUE(s.pending_day_action) << k.name;
      EXPECT_EQ(*s.pending_day_action,
                (PendingDayAction{api::DayAction::start_again, at("2025-03-04T10:00:00Z"), day("2025-03-04"), "UTC"}))
          << k.name;
      EXPECT_EQ(rules().dayEndedByMemberOn, std::nullopt) << k.name;
      EXPECT_EQ(sent(), std::vector<std::string>{"SyncNow"}) << k.name;
    } else {
      EXPECT_FALSE(s.pending_day_action) << k.name;
      EXPECT_TRUE(sent().empty()) << k.name;
    }
    EXPECT_EQ(since(), at("2025-03-04T07:00:00Z")) << k.name << ": not touched";
    EngineView v = build_engine_view(*e_);
    EXPECT_TRUE(v.manualWorkDayActive) << k.name;
    EXPECT_FALSE(v.dayEndedToday) << k.name;
    EXPECT_EQ(v.dayStartedAtMs, to_unix_millis(at("2025-03-04T10:00:00Z"))) << k.name;
  }
}

TEST_F(DayActionTest, StartDayRefusedWhileWaitingOrAlreadyOpen) {
  for (bool awaiting : {true, false}) {
    *e_->state.lock() = TrackingState{};
    fs::remove(dir_ / "engine-state.json");
    {
      auto st = e_->state.lock();
      st->awaiting_start = awaiting;
      st->manual_work_day_active = !awaiting;
      st->work_day_started_at = at("2025-03-04T08:00:00Z");
    }
    TrackingState before = state();
    engine_start_day(*e_, true);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(state_file_exists());
  }
}

TEST_F(DayActionTest, StartMyDayWhenNotAwaitingChangesNothing) {
  status(api::ScheduleMode::manual);
  *e_->since.lock() = at("2025-03-04T07:00:00Z");
  TrackingState before = state();
  engine_start_my_day(*e_);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(since(), at("2025-03-04T07:00:00Z"));
  EXPECT_FALSE(state_file_exists());
  EXPECT_FALSE(fs::exists(dir_ / "start-day.json"));
  EXPECT_FALSE(e_->changed.try_wait());
}

TEST_F(DayActionTest, StartMyDayByMode) {
  struct Case {
    const char* name;
    std::optional<api::ScheduleMode> mode;  // none: no status held
    bool manual_day;
    bool press_kept;
  } cases[] = {
      {"no status", std::nullopt, false, true},
      {"unknown mode", api::ScheduleMode::other, false, true},
      {"manual", api::ScheduleMode::manual, true, false},
      {"shift", api::ScheduleMode::shift, false, false},
  };
  for (const auto& k : cases) {
    *e_->state.lock() = TrackingState{};
    e_->status.lock()->rules.reset();
    *e_->start_book.lock() = Book{};
    {
      auto st = e_->state.lock();
      st->member_id = "m-1";
      st->awaiting_start = true;
      st->last_pause_reason = PauseReason::awaiting_start;
      st->day_ended_elsewhere = true;
    }
    if (k.mode) status(*k.mode, "Europe/Berlin");
    (void)e_->changed.try_wait();
    engine_start_my_day(*e_);
    TrackingState s = saved();
    EXPECT_FALSE(s.awaiting_start) << k.name;
    EXPECT_EQ(s.first_started_on, day("2025-03-04")) << k.name;
    EXPECT_EQ(s.resumed_at, at("2025-03-04T10:00:00Z")) << k.name;
    EXPECT_EQ(s.last_pause_reason, std::nullopt) << k.name;
    EXPECT_EQ(s.manual_work_day_active, k.manual_day) << k.name;
    EXPECT_EQ(s.day_started_how, k.manual_day ? std::optional(DayStartedHow::start_my_day) : std::nullopt) << k.name;
    EXPECT_EQ(s.start_pressed_unknown_mode, k.press_kept ? std::optional(at("2025-03-04T10:00:00Z")) : std::nullopt)
        << k.name;
    EXPECT_TRUE(s.day_ended_elsewhere) << k.name << ": left as it was";
    EXPECT_FALSE(s.pending_day_action) << k.name;
    EXPECT_EQ(since(), at("2025-03-04T10:00:00Z")) << k.name;
    auto book = parse_book(get("start-day.json"));
    ASSERT_TRUE(book) << k.name;
    EXPECT_TRUE(book->members.at("m-1").started) << k.name;
    EXPECT_TRUE(e_->changed.try_wait()) << k.name;
    EngineView v = build_engine_view(*e_);
    EXPECT_FALSE(v.awaitingStart) << k.name;
    EXPECT_EQ(v.countingSinceMs, to_unix_millis(at("2025-03-04T10:00:00Z"))) << k.name;
    EXPECT_TRUE(v.firstDay) << k.name;
    EXPECT_TRUE(sent().empty()) << k.name;
  }
}

TEST_F(DayActionTest, EndManualDayWithACountedSession) {
  status(api::ScheduleMode::manual, "Asia/Tokyo");
  {
    auto st = e_->state.lock();
    st->manual_work_day_active = true;
    st->work_day_started_at = at("2025-03-04T01:00:00Z");
    st->day_started_how = DayStartedHow::start_now;
    st->break_active = true;
    st->start_pressed_unknown_mode = at("2025-03-04T00:30:00Z");
    count_active_minute(*st, at("2025-03-04T09:00:00Z"));
  }
  *e_->since.lock() = at("2025-03-04T01:00:00Z");
  engine_end_day(*e_);
  EXPECT_EQ(since(), std::nullopt);
  TrackingState s = saved();
  EXPECT_FALSE(s.manual_work_day_active || s.break_active || s.work_day_started_at || s.day_started_how);
  EXPECT_FALSE(s.start_pressed_unknown_mode);
  EXPECT_EQ(s.day_ended_at, at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(s.work_day_ended_on, day("2025-03-04"));
  EXPECT_EQ(s.last_pause_reason, PauseReason::manual_not_started);
  EXPECT_EQ(s.pending_day_action,
            (PendingDayAction{api::DayAction::end, at("2025-03-04T10:00:00Z"), day("2025-03-04"), "Asia/Tokyo"}));
  EXPECT_FALSE(s.session_id);
  // The stretch is saved with the state until the worker has handled it.
  ASSERT_EQ(s.unsent_payloads.size(), 1u);
  EXPECT_TRUE(s.unsent_payloads[0].ended_by_end_day);
  EXPECT_EQ(rules().dayEndedByMemberOn, day("2025-03-04"));
  EXPECT_EQ(e_->payloads_in_flight.load(), 1u);
  EXPECT_EQ(sent(), std::vector<std::string>{"Finalize"});
  ASSERT_EQ(finalized_.size(), 1u);
  EXPECT_TRUE(finalized_[0].ended_by_end_day);
  EXPECT_EQ(finalized_[0].active_seconds, 60u);
  EXPECT_EQ(finalized_[0].ended_at, at("2025-03-04T10:00:00Z"));
  EngineView v = build_engine_view(*e_);
  EXPECT_TRUE(v.dayEndedToday);
  EXPECT_TRUE(v.endedByMemberToday);
  EXPECT_EQ(v.pauseReason, "manual_not_started");
}

TEST_F(DayActionTest, EndManualDayWithNothingCountedAsksForASync) {
  status(api::ScheduleMode::manual);
  e_->state.lock()->manual_work_day_active = true;
  engine_end_day(*e_);
  EXPECT_EQ(saved().pending_day_action->action, api::DayAction::end);
  EXPECT_EQ(sent(), std::vector<std::string>{"SyncNow"});
  EXPECT_EQ(e_->payloads_in_flight.load(), 0u);
}

TEST_F(DayActionTest, EndDayWithoutAnOpenManualDayOnlyClearsInMemory) {
  status(api::ScheduleMode::manual);
  e_->state.lock()->start_pressed_unknown_mode = at("2025-03-04T09:00:00Z");
  *e_->since.lock() = at("2025-03-04T09:00:00Z");
  TrackingState expected = state();
  expected.start_pressed_unknown_mode.reset();
  engine_end_day(*e_);
  EXPECT_EQ(state(), expected);
  EXPECT_EQ(since(), std::nullopt);
  EXPECT_FALSE(state_file_exists());
  EXPECT_TRUE(sent().empty());
}

TEST_F(DayActionTest, EndDayInShiftModeClocksOut) {
  status(api::ScheduleMode::shift);
  e_->state.lock()->break_active = true;
  engine_end_day(*e_);
  TrackingState s = saved();
  EXPECT_EQ(s.shift_clocked_out_date, day("2025-03-04"));
  EXPECT_FALSE(s.break_active);
  EXPECT_EQ(s.last_pause_reason, PauseReason::outside_shift);
  EXPECT_FALSE(s.pending_day_action);
  EXPECT_TRUE(sent().empty());

  // With counted time the stretch goes out, not flagged as a day end.
  count_active_minute(*e_->state.lock(), at("2025-03-04T09:59:00Z"));
  engine_end_day(*e_);
  EXPECT_EQ(sent(), std::vector<std::string>{"Finalize"});
  EXPECT_FALSE(finalized_.at(0).ended_by_end_day);
}

TEST_F(DayActionTest, ClosedChannelGivesTheInFlightCountBack) {
  status(api::ScheduleMode::manual);
  {
    auto st = e_->state.lock();
    st->manual_work_day_active = true;
    count_active_minute(*st, at("2025-03-04T09:59:00Z"));
  }
  rx_.reset();  // the worker has ended
  engine_end_day(*e_);
  EXPECT_EQ(e_->payloads_in_flight.load(), 0u);
  // The stretch is not lost: it waits in the saved state for the next run's worker.
  EXPECT_EQ(saved().unsent_payloads.size(), 1u);
}

// The member's zone decides the date, whatever the machine's own zone says.
TEST_F(DayActionTest, JustAfterLocalMidnightUsesTheMembersNewDate) {
  const char* old_tz = std::getenv("TZ");
  std::string saved_tz = old_tz ? old_tz : "";
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  clock->set_wall(at("2025-03-04T15:00:30Z"));  // 00:00:30 on the 5th in Tokyo, the 4th in LA

  status(api::ScheduleMode::manual, "Asia/Tokyo");
  e_->state.lock()->manual_work_day_active = true;
  engine_end_day(*e_);
  TrackingState s = saved();
  EXPECT_EQ(s.work_day_ended_on, day("2025-03-05"));
  EXPECT_EQ(s.pending_day_action->on, day("2025-03-05"));
  EXPECT_EQ(s.pending_day_action->tz, "Asia/Tokyo");

  status(api::ScheduleMode::shift, "Asia/Tokyo");
  engine_end_day(*e_);
  EXPECT_EQ(saved().shift_clocked_out_date, day("2025-03-05"));

  // Without a status the day is UTC's.
  e_->status.lock()->rules.reset();
  e_->state.lock()->work_day_ended_on = day("2025-03-04");
  engine_start_day(*e_, false);
  s = saved();
  EXPECT_EQ(s.day_started_how, DayStartedHow::again);
  EXPECT_EQ(s.pending_day_action->on, day("2025-03-04"));
  EXPECT_EQ(s.pending_day_action->tz, "UTC");

  if (old_tz)
    ::setenv("TZ", saved_tz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(DayActionTest, AnswerTheAwayOffer) {
  struct Case {
    ReclaimAnswer answer;
    std::uint64_t active, idle, brk, session_idle;
    bool sync_now;
  } cases[] = {
      // 15 minutes offered, 20 idle minutes counted in the session.
      {ReclaimAnswer::keep, 600 + 900, 1200 - 900, 0, 1200 - 900, true},
      {ReclaimAnswer::break_, 600, 1200 - 900, 900, 1200 - 900, true},
      {ReclaimAnswer::discard, 600, 1200, 0, 1200, false},
  };
  for (const auto& k : cases) {
    {
      auto st = e_->state.lock();
      *st = TrackingState{};
      st->member_id = "m-1";
      count_active_minute(*st, at("2025-03-04T09:00:00Z"));
      for (int i = 0; i < 9; ++i) count_active_minute(*st, at("2025-03-04T09:00:00Z"));
      count_idle_minutes(*st, 20, at("2025-03-04T09:30:00Z"));
      st->consecutive_idle_minutes = 20;
      st->idle_reclaim = IdleReclaim{15, at("2025-03-04T09:45:00Z")};
    }
    engine_answer_reclaim(*e_, k.answer);
    TrackingState s = saved();
    EXPECT_FALSE(s.idle_reclaim);
    EXPECT_EQ(s.consecutive_idle_minutes, 0u);
    EXPECT_EQ(s.today_active_seconds, k.active);
    EXPECT_EQ(s.active_seconds_delta, k.active);
    EXPECT_EQ(s.session_active_seconds, k.active);
    EXPECT_EQ(s.today_idle_seconds, k.idle);
    EXPECT_EQ(s.idle_seconds_delta, k.idle);
    EXPECT_EQ(s.today_break_seconds, k.brk);
    EXPECT_EQ(s.session_break_seconds, k.brk);
    // Moved time is not reported twice in the session's totals.
    EXPECT_EQ(s.session_idle_seconds, k.session_idle);
    EXPECT_EQ(s.session_active_seconds + s.session_idle_seconds + s.session_break_seconds, 600u + 1200u);
    if (k.answer == ReclaimAnswer::keep) {
      EXPECT_EQ(s.last_active_tick_at, at("2025-03-04T10:00:00Z"));
      EXPECT_EQ(s.resumed_at, at("2025-03-04T10:00:00Z"));
      EXPECT_EQ(s.idle_since_active, 0u);
    }
    if (k.answer == ReclaimAnswer::break_) {
      EXPECT_EQ(s.idle_since_active, 1200u - 900u);
    }
    EXPECT_EQ(sent(), k.sync_now ? std::vector<std::string>{"SyncNow"} : std::vector<std::string>{});
    EXPECT_EQ(build_engine_view(*e_).reclaimMinutes, std::nullopt);
  }
}

TEST_F(DayActionTest, AwayOfferCappedByTheUnsentIdleTime) {
  {
    auto st = e_->state.lock();
    count_idle_minutes(*st, 30, at("2025-03-04T09:00:00Z"));
    st->idle_seconds_delta = 300;  // the rest was already reported
    st->idle_reclaim = IdleReclaim{30, at("2025-03-04T09:30:00Z")};
  }
  engine_answer_reclaim(*e_, ReclaimAnswer::keep);
  TrackingState s = saved();
  EXPECT_EQ(s.today_active_seconds, 300u);
  EXPECT_EQ(s.idle_seconds_delta, 0u);
  EXPECT_EQ(s.today_idle_seconds, 1800u - 300u);

  // No offer: nothing moves, the state is still saved, nothing sent.
  fs::remove(dir_ / "engine-state.json");
  sent();
  engine_answer_reclaim(*e_, ReclaimAnswer::keep);
  EXPECT_TRUE(state_file_exists());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vesk::engine
