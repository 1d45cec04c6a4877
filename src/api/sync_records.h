// The records of POST /api/v1/sync, shared by the request body, the pending queue of
// engine-state.json and the orphan buffer.
#pragma once

#include "api/api_error.h"
#include "base/json.h"
#include "base/json_writer.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vesk::api {

enum class ObservationKind { active, idle };
inline constexpr std::array<std::pair<std::string_view, ObservationKind>, 2> kObservationKinds{{
    {"active", ObservationKind::active},
    {"idle", ObservationKind::idle},
}};

struct SyncObservation {
  std::optional<std::string> app_name;
  std::optional<std::string> domain;
  std::string ended_at;
  std::optional<std::string> label;
  ObservationKind observation_kind = ObservationKind::active;
  std::optional<std::string> page_title;
  std::optional<std::string> source;
  std::string started_at;
  bool operator==(const SyncObservation&) const = default;
};

struct SyncRequest {
  double active_seconds = 0;
  double break_seconds = 0;
  std::optional<std::string> domain;
  std::optional<std::string> end_reason;
  std::optional<std::string> ended_at;
  double idle_seconds = 0;
  bool is_overtime = false;
  std::vector<SyncObservation> observations;
  std::optional<std::string> page_title;
  std::optional<std::string> project_id;
  std::string session_id;
  std::string started_at;
  std::string synced_at;
  bool operator==(const SyncRequest&) const = default;
};

enum class SessionOutcome { stored, refused, other };
enum class SessionOutcomeReason {
  not_owner,
  other_source,
  recorded,
  invalid_session_id,
  invalid_payload,
  period_approved,
  tracking_paused,
  other_app_counts,
  other
};

struct SyncResponseData {
  std::optional<std::string> freshToken;
  double observationsStored = 0;
  std::optional<double> reviewOverflowSeconds;
  std::optional<bool> rotateSession;
  std::optional<SessionOutcome> sessionOutcome;
  std::optional<SessionOutcomeReason> sessionOutcomeReason;
  bool operator==(const SyncResponseData&) const = default;
};

// The JSON object of a request (keys in write order, omission rules applied) into `w`;
// the body is its compact form, the engine's files write it indented.
void emit_sync_request(json::Sink& w, const SyncRequest& request);
// Compact request body.
std::string write_sync_request(const SyncRequest& request);

// Readers (object or positional array form).
[[nodiscard]] json::Result<SyncObservation> read_sync_observation(const json::Value& v);
[[nodiscard]] json::Result<SyncRequest> read_sync_request(const json::Value& v);
[[nodiscard]] json::Result<std::vector<SyncRequest>> read_sync_requests(const json::Value& v);
[[nodiscard]] json::Result<SyncResponseData> read_sync_response_data(const json::Value& v);
// The reply envelope {"data": ..., "success": flag} (or its array form); `success` must be
// there but is not consulted.
[[nodiscard]] json::Result<SyncResponseData> read_sync_response(const json::Value& v);

std::string_view observation_kind_text(ObservationKind kind);

// POST /api/v1/sync: one request, one reply, one diagnostic line.
[[nodiscard]] ApiResult<SyncResponseData> post_sync(const std::string& token, const SyncRequest& request);

}  // namespace vesk::api
