#include "api/sync_records.h"

#include "api/base_url.h"
#include "api/client.h"
#include "base/log.h"
#include "base/record.h"

#include <atomic>

#include <array>
#include <utility>

namespace vesk::api {

namespace {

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

using json::Field;
using json::Omit;
using json::required;
using KindRule = json::ClosedEnum<ObservationKind, kObservationKinds>;

// Service records: keys in the service's order, optional texts left out when absent
// where the service does so.
constexpr auto kObservation = json::record<SyncObservation>(
    "struct SyncObservation", {},  //
    Field<&SyncObservation::app_name>{"app_name", json::Need::defaulted, Omit::when_absent},
    Field<&SyncObservation::domain>{"domain"}, Field<&SyncObservation::ended_at>{"ended_at", required},
    Field<&SyncObservation::label>{"label", json::Need::defaulted, Omit::when_absent},
    Field<&SyncObservation::observation_kind, KindRule>{"observation_kind", required},
    Field<&SyncObservation::page_title>{"page_title"},
    Field<&SyncObservation::source>{"source", json::Need::defaulted, Omit::when_absent},
    Field<&SyncObservation::started_at>{"started_at", required});

constexpr auto kSyncRequest = json::record<SyncRequest>(
    "struct SyncRequest", {},  //
    Field<&SyncRequest::active_seconds>{"active_seconds", required},
    Field<&SyncRequest::break_seconds>{"break_seconds", required}, Field<&SyncRequest::domain>{"domain"},
    Field<&SyncRequest::end_reason>{"end_reason", json::Need::defaulted, Omit::when_absent},
    Field<&SyncRequest::ended_at>{"ended_at", json::Need::defaulted, Omit::when_absent},
    Field<&SyncRequest::idle_seconds>{"idle_seconds", required},
    Field<&SyncRequest::is_overtime>{"is_overtime", required},
    Field<&SyncRequest::observations, json::List<json::Nested<kObservation>>>{"observations", json::Need::defaulted,
                                                                              Omit::when_empty},
    Field<&SyncRequest::page_title>{"page_title"}, Field<&SyncRequest::project_id>{"project_id"},
    Field<&SyncRequest::session_id>{"session_id", required}, Field<&SyncRequest::started_at>{"started_at", required},
    Field<&SyncRequest::synced_at>{"synced_at", required});

constexpr auto kSyncResponseData = json::record<SyncResponseData>(
    "struct SyncResponseData", {},  //
    Field<&SyncResponseData::freshToken>{"freshToken"},
    Field<&SyncResponseData::observationsStored>{"observationsStored", required},
    Field<&SyncResponseData::reviewOverflowSeconds>{"reviewOverflowSeconds"},
    Field<&SyncResponseData::rotateSession>{"rotateSession"},
    Field<&SyncResponseData::sessionOutcome, json::Nullable<json::OpenEnum<SessionOutcome, kSessionOutcomes>>>{
        "sessionOutcome"},
    Field<&SyncResponseData::sessionOutcomeReason,
          json::Nullable<json::OpenEnum<SessionOutcomeReason, kOutcomeReasons>>>{"sessionOutcomeReason"});

}  // namespace

std::string_view observation_kind_text(ObservationKind kind) {
  return json::enum_name<ObservationKind>(kObservationKinds, kind);
}

void emit_sync_request(json::Sink& w, const SyncRequest& request) { json::write_record(w, request, kSyncRequest); }

std::string write_sync_request(const SyncRequest& request) {
  return json::write_text(request, emit_sync_request, json::Layout::compact);
}

json::Result<SyncObservation> read_sync_observation(const json::Value& v) { return json::read_record(v, kObservation); }
json::Result<SyncRequest> read_sync_request(const json::Value& v) { return json::read_record(v, kSyncRequest); }

json::Result<std::vector<SyncRequest>> read_sync_requests(const json::Value& v) {
  return json::read_list(v, read_sync_request);
}

json::Result<SyncResponseData> read_sync_response_data(const json::Value& v) {
  return json::read_record(v, kSyncResponseData);
}

json::Result<SyncResponseData> read_sync_response(const json::Value& v) {
  return json::read_envelope<read_sync_response_data>(v, "struct SyncResponse");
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
