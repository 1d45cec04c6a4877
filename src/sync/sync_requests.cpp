#include "sync/sync_requests.h"

#include <algorithm>

namespace vesk::sync {
namespace {

std::optional<std::string> page_title_of(const std::optional<std::string>& title,
                                         const std::optional<engine::AppIdentity>& app) {
  if (title) return title;
  if (app) return app->name;
  return std::nullopt;
}

double seconds_sum(const api::SyncRequest& r) { return r.active_seconds + r.idle_seconds + r.break_seconds; }

template <class T>
void keep_last(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::string format_rfc3339(Instant t) { return to_rfc3339_millis(t); }

std::vector<api::SyncObservation> to_sync_observations(const std::vector<engine::ClosedObservation>& observations) {
  std::vector<api::SyncObservation> out;
  const std::size_t n = std::min(observations.size(), kMaxRequestObservations);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& o = observations[i];
    api::SyncObservation s;
    s.app_name = o.app_name;
    s.domain = o.domain;
    s.page_title = o.page_title;
    s.observation_kind = o.kind;
    s.started_at = format_rfc3339(o.started_at);
    s.ended_at = format_rfc3339(o.ended_at);
    out.push_back(std::move(s));
  }
  return out;
}

BuiltRequest build_sync_request(const std::vector<engine::ClosedObservation>& observations,
                                const engine::SessionPayload& payload, Instant now) {
  api::SyncRequest r;
  r.session_id = payload.session_id;
  r.started_at = format_rfc3339(payload.started_at);
  r.ended_at = format_rfc3339(payload.ended_at);
  r.synced_at = format_rfc3339(now);
  r.active_seconds = static_cast<double>(payload.active_seconds);
  r.idle_seconds = static_cast<double>(payload.idle_seconds);
  r.break_seconds = static_cast<double>(payload.break_seconds);
  r.is_overtime = payload.is_overtime;
  if (payload.ended_by_end_day) r.end_reason = "member_end_day";
  r.project_id = payload.current_project;
  r.domain = payload.last_domain;
  r.page_title = page_title_of(payload.last_page_title, payload.last_app);
  r.observations = to_sync_observations(observations);
  const std::size_t carried = r.observations.size();
  return BuiltRequest{std::move(r), carried};
}

std::optional<BuiltRequest> build_open_session_request(const engine::TrackingState& s, Instant now) {
  if (!s.session_id || !s.session_started_at) return std::nullopt;
  api::SyncRequest r;
  r.session_id = *s.session_id;
  r.started_at = format_rfc3339(*s.session_started_at);
  r.synced_at = format_rfc3339(now);
  r.active_seconds = static_cast<double>(s.session_active_seconds);
  r.idle_seconds = static_cast<double>(s.session_idle_seconds);
  r.break_seconds = static_cast<double>(s.session_break_seconds);
  r.is_overtime = s.is_overtime;
  r.project_id = s.current_project;
  r.domain = s.last_domain;
  r.page_title = page_title_of(s.last_page_title, s.last_app);
  r.observations = to_sync_observations(s.pending_hints);
  const std::size_t carried = r.observations.size();
  return BuiltRequest{std::move(r), carried};
}

std::vector<api::SyncRequest> merge_pending_sync(std::vector<api::SyncRequest> list) {
  std::vector<api::SyncRequest> out;
  out.reserve(list.size());
  for (auto& newer : list) {
    auto held = std::find_if(out.begin(), out.end(),
                             [&](const api::SyncRequest& r) { return r.session_id == newer.session_id; });
    if (held == out.end()) {
      out.push_back(std::move(newer));
      continue;
    }
    api::SyncRequest& older = *held;
    auto ended_at = older.ended_at ? older.ended_at : newer.ended_at;
    auto end_reason = older.end_reason ? older.end_reason : newer.end_reason;
    std::vector<api::SyncObservation> observations = std::move(older.observations);
    observations.insert(observations.end(), std::make_move_iterator(newer.observations.begin()),
                        std::make_move_iterator(newer.observations.end()));
    keep_last(observations, kMaxRequestObservations);
    // The entry that counted more is the later report of the session; a tie keeps the older.
    if (seconds_sum(newer) > seconds_sum(older)) older = std::move(newer);
    older.ended_at = std::move(ended_at);
    older.end_reason = std::move(end_reason);
    older.observations = std::move(observations);
  }
  keep_last(out, kMaxPendingSync);
  return out;
}

bool is_refused(const engine::TrackingState& state, const std::string& session_id) {
  return std::find(state.refused_sessions.begin(), state.refused_sessions.end(), session_id) !=
         state.refused_sessions.end();
}

void queue_sync_request(engine::TrackingState& state, api::SyncRequest request) {
  if (is_refused(state, request.session_id)) return;
  state.pending_sync.push_back(std::move(request));
  state.pending_sync = merge_pending_sync(std::move(state.pending_sync));
}

void record_refused_session(engine::TrackingState& state, const std::string& session_id) {
  if (!is_refused(state, session_id)) {
    state.refused_sessions.push_back(session_id);
    keep_last(state.refused_sessions, kMaxRefusedSessions);
  }
  std::erase_if(state.pending_sync, [&](const api::SyncRequest& r) { return r.session_id == session_id; });
  if (state.session_id && *state.session_id == session_id) {
    // What the refused session counted is not sent; the payload is dropped.
    (void)engine::build_sync_payload(state, state.session_started_at.value_or(Instant{}));
  }
}

bool is_unacknowledged(const std::vector<api::SyncRequest>& acknowledged, const api::SyncRequest& request) {
  return std::none_of(acknowledged.begin(), acknowledged.end(),
                      [&](const api::SyncRequest& a) { return a == request; });
}

}  // namespace vesk::sync
