#include "api/sync_records.h"

#include "api/base_url.h"
#include "api/client.h"
#include "api/read_try.h"
#include "base/log.h"

#include <atomic>

#include <array>
#include <utility>

namespace vesk::api {

namespace {

using nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, ObservationKind>, 2> kObservationKinds{{
    {"active", ObservationKind::active},
    {"idle", ObservationKind::idle},
}};

constexpr std::array<std::pair<std::string_view, SessionOutcome>, 2> kSessionOutcomes{{
    {"stored", SessionOutcome::stored},
    {"refused", SessionOutcome::refused},
}};

constexpr std::array<std::pair<std::string_view, SessionOutcomeReason>, 8> kOutcomeReasons{{
    {"not_owner", SessionOutcomeReason::not_owner},
    {"other_source", SessionOutcomeReason::other_source},
    {"recorded", SessionOutcomeReason::recorded},
    {"invalid_session_id", SessionOutcomeReason::invalid_session_id},
    {"invalid_payload", SessionOutcomeReason::invalid_payload},
    {"period_approved", SessionOutcomeReason::period_approved},
    {"tracking_paused", SessionOutcomeReason::tracking_paused},
    {"other_app_counts", SessionOutcomeReason::other_app_counts},
}};

constexpr std::array<std::string_view, 13> kRequestKeys{
    "active_seconds", "break_seconds", "domain",       "end_reason", "ended_at",
    "idle_seconds",   "is_overtime",   "observations", "page_title", "project_id",
    "session_id",     "started_at",    "synced_at"};

constexpr std::array<std::string_view, 8> kObservationKeys{
    "app_name", "domain", "ended_at", "label", "observation_kind", "page_title", "source", "started_at"};

constexpr std::array<std::string_view, 6> kResponseDataKeys{
    "freshToken",    "observationsStored",  "reviewOverflowSeconds",
    "rotateSession", "sessionOutcome",      "sessionOutcomeReason"};

constexpr std::array<std::string_view, 2> kEnvelopeKeys{"data", "success"};

ordered_json or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}


[[nodiscard]] json::Result<ObservationKind> read_observation_kind(const json::Value& v) {
  return json::read_closed_enum<ObservationKind>(v, kObservationKinds);
}

[[nodiscard]] json::Result<SessionOutcome> read_session_outcome(const json::Value& v) {
  return json::read_open_enum<SessionOutcome>(v, kSessionOutcomes, SessionOutcome::other);
}

[[nodiscard]] json::Result<SessionOutcomeReason> read_session_outcome_reason(const json::Value& v) {
  return json::read_open_enum<SessionOutcomeReason>(v, kOutcomeReasons, SessionOutcomeReason::other);
}

}  // namespace

std::string_view observation_kind_text(ObservationKind kind) {
  return json::enum_name<ObservationKind>(kObservationKinds, kind);
}

ordered_json sync_observation_json(const SyncObservation& o) {
  ordered_json j = ordered_json::object();
  if (o.app_name) j["app_name"] = *o.app_name;
  j["domain"] = or_null(o.domain);
  j["ended_at"] = o.ended_at;
  if (o.label) j["label"] = *o.label;
  j["observation_kind"] = std::string(observation_kind_text(o.observation_kind));
  j["page_title"] = or_null(o.page_title);
  if (o.source) j["source"] = *o.source;
  j["started_at"] = o.started_at;
  return j;
}

ordered_json sync_request_json(const SyncRequest& r) {
  ordered_json j = ordered_json::object();
  j["active_seconds"] = r.active_seconds;
  j["break_seconds"] = r.break_seconds;
  j["domain"] = or_null(r.domain);
  if (r.end_reason) j["end_reason"] = *r.end_reason;
  if (r.ended_at) j["ended_at"] = *r.ended_at;
  j["idle_seconds"] = r.idle_seconds;
  j["is_overtime"] = r.is_overtime;
  if (!r.observations.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& o : r.observations) list.push_back(sync_observation_json(o));
    j["observations"] = std::move(list);
  }
  j["page_title"] = or_null(r.page_title);
  j["project_id"] = or_null(r.project_id);
  j["session_id"] = r.session_id;
  j["started_at"] = r.started_at;
  j["synced_at"] = r.synced_at;
  return j;
}

std::string write_sync_request(const SyncRequest& request) {
  return json::write_compact(sync_request_json(request));
}

json::Result<SyncObservation> read_sync_observation(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kObservationKeys, "struct SyncObservation"));
  SyncObservation o;
  VESK_TRY(app_name, f.opt_text("app_name"));
  VESK_TRY(domain, f.opt_text("domain"));
  VESK_TRY(ended_at, f.text("ended_at"));
  VESK_TRY(label, f.opt_text("label"));
  VESK_TRY(kind, f.required("observation_kind", read_observation_kind));
  VESK_TRY(page_title, f.opt_text("page_title"));
  VESK_TRY(source, f.opt_text("source"));
  VESK_TRY(started_at, f.text("started_at"));
  o.app_name = std::move(app_name);
  o.domain = std::move(domain);
  o.ended_at = std::move(ended_at);
  o.label = std::move(label);
  o.observation_kind = kind;
  o.page_title = std::move(page_title);
  o.source = std::move(source);
  o.started_at = std::move(started_at);
  return o;
}

json::Result<SyncRequest> read_sync_request(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kRequestKeys, "struct SyncRequest"));
  SyncRequest r;
  VESK_TRY(active, f.number("active_seconds"));
  VESK_TRY(brk, f.number("break_seconds"));
  VESK_TRY(domain, f.opt_text("domain"));
  VESK_TRY(end_reason, f.opt_text("end_reason"));
  VESK_TRY(ended_at, f.opt_text("ended_at"));
  VESK_TRY(idle, f.number("idle_seconds"));
  VESK_TRY(overtime, f.flag("is_overtime"));
  VESK_TRY(observations, f.list("observations", read_sync_observation, json::Fields::Missing::Empty));
  VESK_TRY(page_title, f.opt_text("page_title"));
  VESK_TRY(project_id, f.opt_text("project_id"));
  VESK_TRY(session_id, f.text("session_id"));
  VESK_TRY(started_at, f.text("started_at"));
  VESK_TRY(synced_at, f.text("synced_at"));
  r.active_seconds = active;
  r.break_seconds = brk;
  r.domain = std::move(domain);
  r.end_reason = std::move(end_reason);
  r.ended_at = std::move(ended_at);
  r.idle_seconds = idle;
  r.is_overtime = overtime;
  r.observations = std::move(observations);
  r.page_title = std::move(page_title);
  r.project_id = std::move(project_id);
  r.session_id = std::move(session_id);
  r.started_at = std::move(started_at);
  r.synced_at = std::move(synced_at);
  return r;
}

json::Result<std::vector<SyncRequest>> read_sync_requests(const json::Value& v) {
  return json::read_list(v, read_sync_request);
}

json::Result<SyncResponseData> read_sync_response_data(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kResponseDataKeys, "struct SyncResponseData"));
  SyncResponseData d;
  VESK_TRY(fresh, f.opt_text("freshToken"));
  VESK_TRY(stored, f.number("observationsStored"));
  VESK_TRY(overflow, f.opt_number("reviewOverflowSeconds"));
  VESK_TRY(rotate, f.opt_flag("rotateSession"));
  VESK_TRY(outcome, f.optional("sessionOutcome", read_session_outcome));
  VESK_TRY(reason, f.optional("sessionOutcomeReason", read_session_outcome_reason));
  d.freshToken = std::move(fresh);
  d.observationsStored = stored;
  d.reviewOverflowSeconds = overflow;
  d.rotateSession = rotate;
  d.sessionOutcome = outcome;
  d.sessionOutcomeReason = reason;
  return d;
}

json::Result<SyncResponseData> read_sync_response(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kEnvelopeKeys, "struct SyncResponse"));
  VESK_TRY(data, f.required("data", read_sync_response_data));
  VESK_TRY(success, f.flag("success"));
  (void)success;  // present by contract, never consulted
  return data;
}

namespace {

// Set once the first unknown sessionOutcome of this run has been reported.
std::atomic<bool> g_newer_outcome_reported{false};

// The first 8 characters (code points, so a stored id never splits a UTF-8 sequence).
std::string session_label(const std::string& session_id) {
  std::size_t end = 0;
  for (int chars = 0; end < session_id.size() && chars < 8; ++chars) {
    ++end;
    while (end < session_id.size() && (static_cast<unsigned char>(session_id[end]) & 0xC0) == 0x80) ++end;
  }
  return session_id.substr(0, end);
}

[[nodiscard]] ApiResult<SyncResponseData> sync_result(const HttpReply& reply) {
  if (reply.status < 200 || reply.status > 299) return std::unexpected(read_api_error(reply));
  auto value = read_json_body(reply);
  if (!value) return std::unexpected(Network{fmt::format("bad sync response: {}", value.error().message)});
  auto data = read_sync_response(*value);
  if (!data) return std::unexpected(Network{fmt::format("bad sync response: {}", data.error().message)});
  if (data->sessionOutcome == SessionOutcome::other && !g_newer_outcome_reported.exchange(true)) {
    const json::Value* raw = value->at_pointer("/data/sessionOutcome");
    logf("sync: sessionOutcome {} is newer than this version", raw ? raw->dump() : std::string());
  }
  return std::move(*data);
}

}  // namespace

ApiResult<SyncResponseData> post_sync(const std::string& token, const SyncRequest& request) {
  HttpRequest http{"POST", base_url() + "/api/v1/sync", token, write_sync_request(request)};
  auto reply = send_request(http);
  ApiResult<SyncResponseData> result =
      reply ? sync_result(*reply) : ApiResult<SyncResponseData>(std::unexpected(std::move(reply.error())));
  std::string label = session_label(request.session_id);
  if (result) {
    logf("sync: POST {} ok (active={}s, ended_at={}, observationsStored={})", label,
         json::plain_number(request.active_seconds), request.ended_at ? "true" : "false",
         json::plain_number(result->observationsStored));
  } else {
    logf("sync: POST {} FAILED: {}", label, api_error_text(result.error()));
  }
  return result;
}

}  // namespace vesk::api
