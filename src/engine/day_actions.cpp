#include "engine/day_actions.h"

#include "engine/engine_view.h"
#include "engine/session.h"
#include "engine/sync_channel.h"

#include <algorithm>

namespace vesk::engine {

namespace {

void clear_since(Engine& engine) { *engine.since.lock() = std::nullopt; }

void send_sync_now(Engine& engine) {
  if (auto sent = send_sync_message(engine, SyncNow{}); !sent) drop_sync_message(std::move(sent.error()));
}

bool team_paused(const MemberStatus& status) { return status.rules && status.rules->trackingPaused; }

}  // namespace

void set_pending_day_action(TrackingState& state, api::DayAction action, Instant pressed_at, std::string_view zone) {
  state.pending_day_action = PendingDayAction{action, pressed_at, local_date(pressed_at, zone), std::string(zone)};
}

void engine_start_break(Engine& engine) {
  // Counting since the start of the day ends with any break press, even a refused one.
  clear_since(engine);
  Instant now = engine.clock.wall_now();
  {
    auto st = engine.state.lock();
    bool paused = team_paused(*engine.status.lock());
    if (paused || st->awaiting_start) return;
    if (!st->break_active) {
      st->break_active = true;
      st->break_started_at = now;
      close_observation(*st);
      st->last_pause_reason = PauseReason::break_;
    }
  }
  persist_engine_state(engine);
}

void engine_end_break(Engine& engine) {
  Instant now = engine.clock.wall_now();
  {
    auto st = engine.state.lock();
    st->break_active = false;
    st->break_started_at.reset();
    st->resumed_at = now;
    if (st->last_pause_reason == PauseReason::break_) st->last_pause_reason.reset();
  }
  persist_engine_state(engine);
}

void engine_start_day(Engine& engine, bool start_now) {
  Instant now = engine.clock.wall_now();
  std::string zone = read_day_mode_and_zone(engine).zone;
  Date today = to_local_date(now, zone);
  bool ended_today = false;
  {
    auto st = engine.state.lock();
    if (st->awaiting_start || st->manual_work_day_active) return;
    auto status = engine.status.lock();
    ended_today = st->work_day_ended_on == today || (status->rules && status->rules->dayEndedByMemberOn == today);
    DayStartedHow how = (ended_today || st->day_ended_at) ? DayStartedHow::again
                        : start_now                       ? DayStartedHow::start_now
                                                          : DayStartedHow::start_my_day;
    TrackingState& s = *st;
    open_manual_day(s, now, {.how = how, .clear_ended_elsewhere = true});
    if (ended_today) {
      set_pending_day_action(s, api::DayAction::start_again, now, zone);
      if (status->rules) status->rules->dayEndedByMemberOn.reset();
    }
  }
  persist_engine_state(engine);
  if (ended_today) send_sync_now(engine);
}

void engine_start_my_day(Engine& engine) {
  Instant now = engine.clock.wall_now();
  DayModeAndZone mz = read_day_mode_and_zone(engine);
  std::optional<std::string> member_id;
  {
    auto st = engine.state.lock();
    Date today = to_local_date(now, mz.zone);
    TrackingState& s = *st;
    if (!s.awaiting_start) return;
    s.awaiting_start = false;
    s.first_started_on = today;
    s.resumed_at = now;
    if (s.last_pause_reason == PauseReason::awaiting_start) s.last_pause_reason.reset();
    switch (mz.mode) {
      case DayMode::unknown:
        // The start waits for a status that tells the mode; the tick applies it.
        s.start_pressed_unknown_mode = now;
        break;
      case DayMode::manual:
        if (!s.manual_work_day_active) open_manual_day(s, now, {.how = DayStartedHow::start_my_day});
        break;
      case DayMode::shift: break;
    }
    member_id = s.member_id;
  }
  if (member_id) {
    auto book = engine.start_book.lock();
    mark_member_started(*book, *member_id);
    write_start_day(engine, *book);
  }
  *engine.since.lock() = now;
  persist_engine_state(engine);
  engine.changed.notify();
}

void engine_end_day(Engine& engine) {
  clear_since(engine);
  Instant now = engine.clock.wall_now();
  std::string zone;
  bool shift = false;
  {
    auto status = engine.status.lock();
    zone = status->rules ? status->rules->zone : std::string("UTC");
    shift = status->rules && status->rules->scheduleMode == api::ScheduleMode::shift;
  }
  Date today = to_local_date(now, zone);
  std::optional<SessionPayload> payload;
  {
    auto st = engine.state.lock();
    TrackingState& s = *st;
    s.start_pressed_unknown_mode.reset();
    if (shift) {
      s.shift_clocked_out_date = today;
      s.break_active = false;
      s.break_started_at.reset();
      s.last_pause_reason = PauseReason::outside_shift;
      payload = build_sync_payload(s, now);
    } else {
      if (!s.manual_work_day_active) return;
      s.work_day_ended_on = today;
      payload = end_manual_day(s, now, DayEndCause::member);
      if (payload) payload->ended_by_end_day = true;
      set_pending_day_action(s, api::DayAction::end, now, zone);
      auto status = engine.status.lock();
      if (status->rules) status->rules->dayEndedByMemberOn = today;
    }
    if (payload) {
      engine.payloads_in_flight.fetch_add(1);
      keep_unsent(s, *payload);
    }
  }
  persist_engine_state(engine);
  if (payload)
    send_counted_finalize(engine, std::move(*payload));
  else if (!shift)
    send_sync_now(engine);
}

void engine_answer_reclaim(Engine& engine, ReclaimAnswer answer) {
  bool moved = false;
  {
    auto st = engine.state.lock();
    TrackingState& s = *st;
    Instant now = engine.clock.wall_now();
    std::optional<IdleReclaim> offer = std::exchange(s.idle_reclaim, std::nullopt);
    if (offer) {
      s.consecutive_idle_minutes = 0;
      std::uint64_t amount = std::min({std::uint64_t{offer->minutes} * 60, s.idle_seconds_delta, s.today_idle_seconds});
      if (amount > 0 && answer != ReclaimAnswer::discard) {
        moved = true;
        s.idle_seconds_delta -= amount;
        s.today_idle_seconds -= amount;
        // The session's totals go to the service: the moved time leaves its idle total
        // too, or the session would report it twice.
        s.session_idle_seconds -= std::min(amount, s.session_idle_seconds);
        if (answer == ReclaimAnswer::break_) {
          s.idle_since_active -= std::min(amount, s.idle_since_active);
          s.break_seconds_delta += amount;
          s.today_break_seconds += amount;
          s.session_break_seconds += amount;
        } else {
          s.idle_since_active = 0;
          s.active_seconds_delta += amount;
          s.today_active_seconds += amount;
          s.session_active_seconds += amount;
          s.last_active_tick_at = now;
          s.resumed_at = now;
        }
      }
    }
  }
  persist_engine_state(engine);
  if (moved) send_sync_now(engine);
}

}  // namespace vesk::engine
