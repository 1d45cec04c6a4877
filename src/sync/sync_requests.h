// The service's sync requests as the engine builds and queues them: the closing request
// of a session payload, the open-session request, the pending queue's merge and bound
// rules, and the refused sessions.
#pragma once

#include "api/sync_records.h"
#include "base/time.h"
#include "engine/session.h"
#include "engine/tracking_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vesk::sync {

inline constexpr std::size_t kMaxRequestObservations = 100;
inline constexpr std::size_t kMaxPendingSync = 50;
inline constexpr std::size_t kMaxRefusedSessions = 50;

// RFC 3339 in UTC with exactly three fraction digits and "Z".
std::string format_rfc3339(Instant t);

// The first 100 observations, in order, as the service's records.
std::vector<api::SyncObservation> to_sync_observations(const std::vector<engine::ClosedObservation>& observations);

struct BuiltRequest {
  api::SyncRequest request;
  // How many observations the request carries.
  std::size_t observations = 0;
};

// The closing request of `payload`, with the first 100 of `observations`.
BuiltRequest build_sync_request(const std::vector<engine::ClosedObservation>& observations,
                                const engine::SessionPayload& payload, Instant now);

// The request that reports the open session of `state` (no `ended_at`, no `end_reason`),
// with the first 100 of its `pending_hints`; nullopt when no session is open.
std::optional<BuiltRequest> build_open_session_request(const engine::TrackingState& state, Instant now);

// One entry per session (a newer entry folds into the older one's place) and at most the
// newest 50 entries.
std::vector<api::SyncRequest> merge_pending_sync(std::vector<api::SyncRequest> list);

// Adds `request` to the pending queue unless its session was refused.
void queue_sync_request(engine::TrackingState& state, api::SyncRequest request);

// Remembers a refused session (at most 50), drops its queued requests and, when it is the
// open session, closes that session without sending what it counted.
void record_refused_session(engine::TrackingState& state, const std::string& session_id);

// True when `request` equals none of `acknowledged`, field by field.
bool is_unacknowledged(const std::vector<api::SyncRequest>& acknowledged, const api::SyncRequest& request);

bool is_refused(const engine::TrackingState& state, const std::string& session_id);

}  // namespace vesk::sync
