#include "api/token_exchange.h"

#include "api/base_url.h"
#include "api/client.h"
#include "api/read_try.h"
#include "base/log.h"

#include <array>

namespace vesk::api {

namespace {

constexpr std::array<std::string_view, 3> kDataKeys{"memberId", "orgId", "token"};
constexpr std::array<std::string_view, 2> kEnvelopeKeys{"data", "success"};

}  // namespace

std::string write_desktop_token_exchange_request(const DesktopTokenExchangeRequest& request) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = request.code;
  if (request.codeVerifier) j["codeVerifier"] = *request.codeVerifier;
  return json::write_compact(j);
}

json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_data(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kDataKeys, "struct DesktopTokenExchangeData"));
  VESK_TRY(member_id, f.text("memberId"));
  VESK_TRY(org_id, f.text("orgId"));
  VESK_TRY(token, f.text("token"));
  return DesktopTokenExchangeData{std::move(member_id), std::move(org_id), std::move(token)};
}

json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_response(const json::Value& v) {
  VESK_TRY(f, json::Fields::read(v, kEnvelopeKeys, "struct DesktopTokenExchangeResponse"));
  VESK_TRY(data, f.required("data", read_desktop_token_exchange_data));
  VESK_TRY(success, f.flag("success"));
  (void)success;  // must be there; its value does not change the outcome
  return data;
}

ApiResult<DesktopTokenExchangeData> exchange_desktop_token(const std::string& code,
                                                           const std::optional<std::string>& code_verifier) {
  HttpRequest request{"POST", base_url() + "/api/v1/desktop/token", std::nullopt,
                      write_desktop_token_exchange_request({code, code_verifier})};
  auto reply = send_request(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(read_api_error(*reply));
  if (reply->body_error) return std::unexpected(Network{"bad exchange response"});

  auto value = json::parse(reply->body);
  json::Result<DesktopTokenExchangeData> data =
      value ? read_desktop_token_exchange_response(*value) : std::unexpected(value.error());
  if (!data) {
    logf("desktop token: reply did not decode ({})", json::kind_name(data.error().kind));
    return std::unexpected(Network{"bad exchange response"});
  }
  return std::move(*data);
}

}  // namespace vesk::api
