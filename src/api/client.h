// The one shared HTTP client of the process and the request shape every endpoint uses.
//
// All functions block the calling thread (run them on a blocking pool) and are safe to
// call from many threads at once.
#pragma once

#include "api/api_error.h"
#include "api/status_records.h"
#include "base/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::api {

// Total time per request, from the start until the reply body has been read.
inline constexpr long kRequestTimeoutMs = 15'000;

// The shared client: one connection pool, DNS cache and TLS session cache.
class HttpClient;

// Builds a value once; a failed build is returned and the next call tries again.
template <class T>
class BuiltOnce {
 public:
  using Builder = std::function<std::expected<std::shared_ptr<T>, std::string>()>;
  explicit BuiltOnce(Builder build) : build_(std::move(build)) {}

  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> get() {
    std::lock_guard lock(mutex_);
    if (value_) return value_;
    auto built = build_();
    if (!built) return std::unexpected(std::move(built.error()));
    value_ = std::move(*built);
    return value_;
  }

 private:
  std::mutex mutex_;
  Builder build_;
  std::shared_ptr<T> value_;
};

// The shared client, created on the first call; every later call returns the same one.
// The error is "http client: {}" with the cause.
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, std::string> http_client();

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  // Sent as "Authorization: Bearer {}" (never shown in any diagnostic).
  std::optional<std::string> bearer_token;
  // Sent with "Content-Type: application/json".
  std::optional<std::string> json_body;
  // The Accept header; "*/*" when unset.
  std::optional<std::string> accept;
  // Total time of the request; kRequestTimeoutMs when unset.
  std::optional<long> timeout_ms;
  // A reply body that is announced or grows larger than this fails the request as
  // `Network` (kReplyTooLarge) instead of being collected.
  std::optional<std::uint64_t> max_body_bytes;
};

inline constexpr std::string_view kReplyTooLarge = "the reply body is larger than allowed";

struct HttpReply {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the head arrived but the body could not be read whole (time-out, reset).
  std::optional<std::string> body_error;
};

// Whether `token` can be sent in a header: no control characters (CR, LF, NUL, DEL …).
bool valid_header_token(std::string_view token);

// Sends one request with the shared client and waits for the reply. No reply at all
// (client not built, token not sendable, connection, TLS or time-out failure) is
// `Network` with a one-line description; nothing is sent for an unsendable token.
[[nodiscard]] ApiResult<HttpReply> send_request(const HttpRequest& request);

// The reply body parsed as one JSON value; a body that could not be read is an error of
// kind Io.
[[nodiscard]] json::Result<json::Value> read_json_body(const HttpReply& reply);

// The error of a reply whose status lies outside 200 to 299: 401 `Unauthorized`, 429
// `RateLimited`, else `Server`; the message is the body's top-level string "error",
// else "request failed".
ApiError read_api_error(const HttpReply& reply);

// GET /api/v1/consent with the bearer token.
[[nodiscard]] ApiResult<ConsentStatusData> fetch_consent_status(const std::string& token);
// GET /api/v1/status with the bearer token.
[[nodiscard]] ApiResult<ExtensionStatusData> fetch_extension_status(const std::string& token);

// One status fetch: the consent request, then the status request whatever the first gave.
// A failed consent request only leaves `consent` undetermined; `status` is the outcome.
struct StatusFetch {
  std::optional<ConsentStatusData> consent;
  ApiResult<ExtensionStatusData> status;
};
StatusFetch fetch_member_status(const std::string& token);

}  // namespace vesk::api
