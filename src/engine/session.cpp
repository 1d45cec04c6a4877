#include "engine/session.h"

#include "base/log.h"
#include "base/uuid.h"
#include "engine/engine.h"

#include <cstdlib>

namespace vesk::engine {

void open_session(TrackingState& s, Instant now, Entropy& entropy) {
  if (s.session_id) return;
  auto id = new_uuid_v4(entropy);
  if (!id) {
    log_line("session: the system's entropy source failed");
    std::abort();
  }
  s.session_id = std::move(*id);
  s.session_started_at = now;
}

void count_active_minute(TrackingState& s, Instant now, Entropy& entropy) {
  open_session(s, now, entropy);
  s.active_seconds_delta += 60;
  s.session_active_seconds += 60;
  s.today_active_seconds += 60;
  s.idle_since_active = 0;
}

void count_idle_minutes(TrackingState& s, std::uint64_t n, Instant now, Entropy& entropy) {
  open_session(s, now, entropy);
  std::uint64_t secs = n * 60;
  s.idle_seconds_delta += secs;
  s.session_idle_seconds += secs;
  s.today_idle_seconds += secs;
  s.idle_since_active += secs;
}

void count_idle_minute(TrackingState& s, Instant now, Entropy& entropy) { count_idle_minutes(s, 1, now, entropy); }

void count_break_minute(TrackingState& s, Instant now, Entropy& entropy) {
  open_session(s, now, entropy);
  s.break_seconds_delta += 60;
  s.session_break_seconds += 60;
  s.today_break_seconds += 60;
}

void extend_observation(TrackingState& s, const AppIdentity& app, const std::optional<BrowserPage>& page,
                        ObservationKind kind, Instant now) {
  std::optional<std::string> domain = page ? std::optional<std::string>(page->domain) : std::nullopt;
  if (auto& h = s.current_hint;
      h && h->app.id == app.id && h->app.name == app.name && h->domain == domain && h->kind == kind) {
    // The title seen when the span opened stays with it.
    h->last_tick_at = now;
    return;
  }
  close_observation(s);
  OpenObservation o;
  o.app = app;
  o.kind = kind;
  o.domain = std::move(domain);
  o.page_title = page ? page->page_title : std::nullopt;
  o.started_at = now;
  o.last_tick_at = now;
  s.current_hint = std::move(o);
}

void trim_observations(TrackingState& s) {
  auto& hints = s.pending_hints;
  if (hints.size() > kMaxPendingHints) hints.erase(hints.begin(), hints.end() - kMaxPendingHints);
}

void close_observation(TrackingState& s) {
  if (!s.current_hint) return;
  OpenObservation h = std::move(*s.current_hint);
  s.current_hint.reset();
  Instant ended_at = h.last_tick_at + std::chrono::seconds(60);
  if (std::chrono::floor<std::chrono::seconds>(ended_at - h.started_at) < std::chrono::seconds(60)) return;
  s.pending_hints.push_back(
      ClosedObservation{h.app.name, h.kind, h.started_at, ended_at, std::move(h.domain), std::move(h.page_title)});
  trim_observations(s);
}

std::optional<SessionPayload> build_sync_payload(TrackingState& s, Instant end) {
  close_observation(s);
  std::optional<SessionPayload> out;
  bool counted = s.session_active_seconds != 0 || s.session_idle_seconds != 0 || s.session_break_seconds != 0;
  if (s.session_id && s.session_started_at && counted) {
    SessionPayload p;
    p.session_id = *s.session_id;
    p.last_app = s.last_app;
    p.current_project = s.current_project;
    p.last_domain = s.last_domain;
    p.last_page_title = s.last_page_title;
    p.member_id = s.member_id;
    p.active_seconds = s.session_active_seconds;
    p.idle_seconds = s.session_idle_seconds;
    p.break_seconds = s.session_break_seconds;
    p.started_at = *s.session_started_at;
    p.ended_at = std::max(end, *s.session_started_at);
    p.is_overtime = s.is_overtime;
    p.ended_by_end_day = false;
    out = std::move(p);
  }
  s.session_id.reset();
  s.session_started_at.reset();
  s.idle_since_active = 0;
  s.consecutive_idle_minutes = 0;
  s.idle_reclaim.reset();
  s.active_seconds_delta = s.idle_seconds_delta = s.break_seconds_delta = 0;
  s.session_active_seconds = s.session_idle_seconds = s.session_break_seconds = 0;
  s.last_app.reset();
  s.last_domain.reset();
  s.last_page_title.reset();
  return out;
}

std::optional<SessionPayload> close_for_pause(TrackingState& s, Instant now) {
  if (s.session_active_seconds == 0 && s.session_idle_seconds == 0 && s.session_break_seconds == 0) {
    close_observation(s);
    return std::nullopt;
  }
  Instant end = (!s.break_active && s.last_active_tick_at) ? *s.last_active_tick_at : now;
  return build_sync_payload(s, end);
}

std::optional<SessionPayload> pause_counting(TrackingState& s, Instant now, PauseReason reason,
                                             DashboardOnPause dashboard) {
  auto payload = close_for_pause(s, now);
  s.break_active = false;
  s.break_started_at.reset();
  s.idle_reclaim.reset();
  s.consecutive_idle_minutes = 0;
  s.is_overtime = false;
  if (dashboard == DashboardOnPause::clear) s.is_on_dashboard = false;
  s.overtime_minutes = 0;
  s.last_pause_reason = reason;
  return payload;
}

std::optional<SessionPayload> end_manual_day(TrackingState& s, Instant at, DayEndCause cause) {
  s.manual_work_day_active = false;
  s.work_day_started_at.reset();
  s.break_active = false;
  s.break_started_at.reset();
  s.day_ended_at = at;
  s.day_idle_ended = cause == DayEndCause::idle;
  s.day_ended_elsewhere = cause == DayEndCause::elsewhere;
  s.day_started_how.reset();
  s.last_pause_reason = PauseReason::manual_not_started;
  s.back_from.reset();
  return build_sync_payload(s, at);
}

void clear_start_pauses(TrackingState& s) {
  if (s.last_pause_reason == PauseReason::manual_not_started || s.last_pause_reason == PauseReason::awaiting_start)
    s.last_pause_reason.reset();
}

void open_manual_day(TrackingState& s, Instant at, DayOpening opening) {
  s.manual_work_day_active = true;
  s.work_day_started_at = at;
  if (opening.clear_auto_stopped) s.is_on_auto_stopped = false;
  s.work_day_ended_on.reset();
  s.resumed_at = at;
  s.last_activity_at = at;
  s.back_from = opening.how == DayStartedHow::back ? s.day_ended_at : std::nullopt;
  s.day_started_how = opening.how;
  s.day_ended_at.reset();
  s.day_idle_ended = false;
  clear_start_pauses(s);
  if (opening.clear_ended_elsewhere) s.day_ended_elsewhere = false;
}

void lift_pause(TrackingState& s, PauseReason reason, Instant now) {
  if (s.last_pause_reason != reason) return;
  s.last_pause_reason.reset();
  s.resumed_at = now;
}

void leave_awaiting_start(TrackingState& s, Instant now) {
  s.awaiting_start = false;
  s.start_pressed_unknown_mode.reset();
  s.resumed_at = now;
  if (s.last_pause_reason == PauseReason::awaiting_start) s.last_pause_reason = PauseReason::manual_not_started;
}

void expire_token(TrackingState& s, ObservationOnExpiry observation) {
  s.token_expired = true;
  s.last_pause_reason = PauseReason::token_expired;
  s.idle_reclaim.reset();
  if (observation == ObservationOnExpiry::close) close_observation(s);
}

void return_backoff_to_idle(Engine& engine, PlannedRetry retry) {
  {
    auto b = engine.backoff.lock();
    b->attempt = 0;
    b->next_try.reset();
  }
  if (retry == PlannedRetry::cancel) engine.retry_generation.fetch_add(1);
}

bool in_counting_window(const TrackingState& s, const std::optional<StatusRules>& rules, Instant now) {
  if (s.awaiting_start || s.break_active || s.other_app_counts) return false;
  if (rules && rules->trackingPaused) return false;
  if (!rules) return false;
  switch (rules->scheduleMode) {
    case api::ScheduleMode::manual: return s.manual_work_day_active;
    case api::ScheduleMode::other: return false;
    case api::ScheduleMode::shift: break;
  }
  if (s.shift_clocked_out_date && *s.shift_clocked_out_date == local_date(now, rules->zone)) return false;
  if (!rules->shift_window) return false;
  const auto& [start, end] = *rules->shift_window;
  return start <= now && now <= end + rules->overtime_tail;
}

void mark_session_expired(Engine& engine, const SignInStamp& stamp) {
  auto st = engine.state.lock();
  if (!is_same_sign_in(stamp, *st, engine.status)) return;
  engine.session_live = false;
  engine.changed.notify();
}

}  // namespace vesk::engine
