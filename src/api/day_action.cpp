#include "api/day_action.h"

#include "api/base_url.h"
#include "api/client.h"

namespace vesk::api {

namespace {

[[nodiscard]] json::Result<DayActionResponseData> read_day_action_response_data(const json::Value& data) {
  if (data.is_object()) {
    const json::Value* found = nullptr;
    for (const auto& [key, value] : data.as_object()) {
      if (key != "dayEndedByMemberOn") continue;
      if (found) return std::unexpected(json::data_error("duplicate field `dayEndedByMemberOn`"));
      found = &value;
    }
    if (!found || found->is_null()) return DayActionResponseData{};
    if (!found->is_string()) return std::unexpected(json::invalid_type(*found, "a string"));
    return DayActionResponseData{found->as_string()};
  }
  if (data.is_array()) {
    const auto& a = data.as_array();
    if (a.size() != 1) return std::unexpected(json::data_error("invalid length"));
    if (a[0].is_null()) return DayActionResponseData{};
    if (!a[0].is_string()) return std::unexpected(json::invalid_type(a[0], "a string"));
    return DayActionResponseData{a[0].as_string()};
  }
  return std::unexpected(json::invalid_type(data, "struct DayActionResponseData"));
}

}  // namespace

std::string_view day_action_text(DayAction action) {
  return action == DayAction::end ? "end" : "start_again";
}

std::optional<DayAction> day_action_from_text(std::string_view text) {
  if (text == "end") return DayAction::end;
  if (text == "start_again") return DayAction::start_again;
  return std::nullopt;
}

std::string write_day_action_request(DayAction action) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = std::string(day_action_text(action));
  return json::write_compact(j);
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
  auto record = read_day_action_response_data(*data);
  if (!record) return DayActionNotReadable{};
  return std::move(*record);
}

}  // namespace vesk::api
