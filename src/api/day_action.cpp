#include "api/day_action.h"

#include "api/base_url.h"
#include "api/client.h"
#include "base/record.h"

namespace vesk::api {

namespace {

using json::Field;

struct DayActionRequest {
  DayAction action = DayAction::end;
};
constexpr auto kDayActionRequest = json::record<DayActionRequest>(
    "struct DayActionRequest", {},  //
    Field<&DayActionRequest::action, json::ClosedEnum<DayAction, kDayActions>>{"action", json::required});

// Any failure to read the data is a reply that could not be used, so the error's text
// is never shown.
constexpr auto kDayActionResponseData =
    json::record<DayActionResponseData>("struct DayActionResponseData", {},  //
                                        Field<&DayActionResponseData::dayEndedByMemberOn>{"dayEndedByMemberOn"});

void emit_day_action_request(json::Sink& w, const DayActionRequest& r) { json::write_record(w, r, kDayActionRequest); }

}  // namespace

std::string_view day_action_text(DayAction action) { return json::enum_name<DayAction>(kDayActions, action); }

std::optional<DayAction> day_action_from_text(std::string_view text) {
  for (const auto& [name, action] : kDayActions)
    if (name == text) return action;
  return std::nullopt;
}

std::string write_day_action_request(DayAction action) {
  return json::write_text(DayActionRequest{action}, emit_day_action_request, json::Layout::compact);
}

ApiResult<DayActionOutcome> post_day_action(const std::string& token, DayAction action) {
  HttpRequest request{"POST", base_url() + "/api/v1/day", token, write_day_action_request(action)};
  auto reply = send_request(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(read_api_error(*reply));

  auto value = read_json_body(*reply);
  if (!value || !value->is_object()) return DayActionNotReadable{};
  const json::Value* data = value->find("data");
  if (!data) return DayActionNotReadable{};
  auto record = json::read_record(*data, kDayActionResponseData);
  if (!record) return DayActionNotReadable{};
  return std::move(*record);
}

}  // namespace vesk::api
