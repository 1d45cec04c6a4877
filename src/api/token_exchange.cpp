#include "api/token_exchange.h"

#include "api/base_url.h"
#include "api/client.h"
#include "base/log.h"
#include "base/record.h"

namespace vesk::api {

namespace {

using json::Field;
using json::required;

constexpr auto kTokenExchangeRequest = json::record<DesktopTokenExchangeRequest>(
    "struct DesktopTokenExchangeRequest", {},  //
    Field<&DesktopTokenExchangeRequest::code>{"code", required},
    Field<&DesktopTokenExchangeRequest::codeVerifier>{"codeVerifier", json::Need::defaulted, json::Omit::when_absent});

constexpr auto kData =
    json::record<DesktopTokenExchangeData>("struct DesktopTokenExchangeData", {},  //
                                           Field<&DesktopTokenExchangeData::memberId>{"memberId", required},
                                           Field<&DesktopTokenExchangeData::orgId>{"orgId", required},
                                           Field<&DesktopTokenExchangeData::token>{"token", required});

void emit_token_exchange_request(json::Sink& w, const DesktopTokenExchangeRequest& r) {
  json::write_record(w, r, kTokenExchangeRequest);
}

}  // namespace

std::string write_desktop_token_exchange_request(const DesktopTokenExchangeRequest& request) {
  return json::write_text(request, emit_token_exchange_request, json::Layout::compact);
}

json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_data(const json::Value& v) {
  return json::read_record(v, kData);
}

json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_response(const json::Value& v) {
  return json::read_envelope<read_desktop_token_exchange_data>(v, "struct DesktopTokenExchangeResponse");
}

ApiResult<DesktopTokenExchangeData> exchange_desktop_token(const std::string& code,
                                                           const std::optional<std::string>& code_verifier) {
  HttpRequest request{"POST", base_url() + "/api/v1/desktop/token", std::nullopt,
                      write_desktop_token_exchange_request({code, code_verifier})};
  auto reply = send_request(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(read_api_error(*reply));
  if (reply->body_error) return std::unexpected(Network{"bad exchange response"});

  auto data = json::parse_record(reply->body, read_desktop_token_exchange_response);
  if (!data) {
    logf("desktop token: reply did not decode ({})", json::kind_name(data.error().kind));
    return std::unexpected(Network{"bad exchange response"});
  }
  return std::move(*data);
}

}  // namespace vesk::api
