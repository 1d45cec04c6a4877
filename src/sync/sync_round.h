// One sync round: the pending queue, then the closing or the open-session request, with
// the replies turned into changes of the tracking state and an outcome for the worker.
#pragma once

#include "api/sync_records.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/locked.h"
#include "engine/session.h"
#include "engine/tracking_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::sync {

struct SyncOutcome {
  // Requests of a sign-in that ended during the round, for the orphan buffer.
  std::vector<api::SyncRequest> leftovers;
  // (session id, overflow seconds) of the sessions the service asked to rotate.
  std::vector<std::pair<std::string, std::uint64_t>> rotations;
  std::optional<std::string> fresh_token;
  bool expired = false;
  bool consent_needed = false;
  bool success = false;
  bool tracking_paused = false;
  bool other_app_counts = false;
  bool operator==(const SyncOutcome&) const = default;
};

// Whether the state still belongs to the sign-in the round works for; evaluated with
// "state lock" held.
using SignInCheck = std::function<bool(const engine::TrackingState&)>;

// Sends the round's requests one at a time, never holding "state lock" across a post.
SyncOutcome sync_round(engine::Locked<engine::TrackingState>& state,
                       const std::optional<engine::SessionPayload>& payload, const std::string& token, Instant now,
                       const SignInCheck& check);
SyncOutcome sync_round(engine::Engine& engine, const std::optional<engine::SessionPayload>& payload,
                       const std::string& token, Instant now, const SignInCheck& check);

void push_rotation(SyncOutcome& outcome, std::string session_id, std::uint64_t seconds);

// The reply's `reviewOverflowSeconds` as whole seconds (negative, absent or not finite
// gives 0), never more than the session's own length: `counted` seconds within a session
// that has run for `elapsed` seconds.
std::uint64_t overflow_seconds(const std::optional<double>& review_overflow, std::uint64_t counted,
                               std::uint64_t elapsed);

// The reply's `observationsStored` as a count of hints to confirm, at most `carried`.
std::size_t stored_count(double observations_stored, std::size_t carried);

}  // namespace vesk::sync
