// POST /api/v1/desktop/token: the sign-in's exchange of the one-time code and the PKCE
// verifier for the member's session token. The only request without a bearer token.
#pragma once

#include "api/api_error.h"
#include "base/json.h"

#include <optional>
#include <string>

namespace vesk::api {

struct DesktopTokenExchangeRequest {
  std::string code;
  std::optional<std::string> codeVerifier;
  bool operator==(const DesktopTokenExchangeRequest&) const = default;
};

struct DesktopTokenExchangeData {
  std::string memberId;
  std::string orgId;
  std::string token;
  bool operator==(const DesktopTokenExchangeData&) const = default;
};

// {"code":"…","codeVerifier":"…"}; the verifier's key is left out when there is none.
std::string write_desktop_token_exchange_request(const DesktopTokenExchangeRequest& request);

// By key or positional array.
[[nodiscard]] json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_data(const json::Value& v);
// The envelope {"data": …, "success": flag}; both required, `success` not consulted.
[[nodiscard]] json::Result<DesktopTokenExchangeData> read_desktop_token_exchange_response(const json::Value& v);

// A reply that does not decode writes "desktop token: reply did not decode ({kind})";
// it and an unreadable body are `Network` "bad exchange response".
[[nodiscard]] ApiResult<DesktopTokenExchangeData> exchange_desktop_token(
    const std::string& code, const std::optional<std::string>& code_verifier);

}  // namespace vesk::api
