#include "api/client.h"

#include "api/base_url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace vesk::api {

class HttpClient {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, std::string> build();

  CURLSH* share() const { return share_; }

 private:
  HttpClient() = default;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->mutex_for(data).unlock();
  }
  std::mutex& mutex_for(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < mutexes_.size() ? mutexes_[i] : mutexes_[0];
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build() {
  // curl_global_init is not safe against other threads; BuiltOnce holds its lock here.
  static bool curl_ready = false;
  if (!curl_ready) {
    CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
    curl_ready = true;
  }

  // The client lives until the process ends (tasks may still use it during exit).
  std::shared_ptr<HttpClient> client(new HttpClient(), [](HttpClient*) {});
  client->share_ = curl_share_init();
  if (!client->share_) return std::unexpected(std::string("could not create the share handle"));
  auto set = [&](CURLSHoption opt, auto value) {
    CURLSHcode rc = curl_share_setopt(client->share_, opt, value);
    return rc == CURLSHE_OK ? std::string() : std::string(curl_share_strerror(rc));
  };
  for (auto err :
       {set(CURLSHOPT_LOCKFUNC, &HttpClient::lock), set(CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock),
        set(CURLSHOPT_USERDATA, static_cast<void*>(client.get())), set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
        set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)}) {
    if (!err.empty()) {
      curl_share_cleanup(client->share_);
      return std::unexpected(err);
    }
  }
  return client;
}

namespace {

BuiltOnce<HttpClient>& client_slot() {
  static auto* slot = new BuiltOnce<HttpClient>(&HttpClient::build);
  return *slot;
}

// Collects the reply head; `head_done` is set once the final (non-1xx) head has ended.
struct Transfer {
  HttpReply reply;
  bool head_done = false;
  long head_status = 0;
  std::uint64_t max_body = 0;
  bool too_large = false;
};

// Far above any reply of the service; a peer that sends more is not the service.
constexpr std::size_t kMaxReplyBody = 16u << 20;

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 1xx, or the first): start over.
    t->reply.headers.clear();
    t->head_done = false;
    auto sp = line.find(' ');
    t->head_status =
        sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (t->head_status >= 200) t->head_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (size * n > t->max_body - t->reply.body.size()) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->reply.body.append(data, size * n);
  return size * n;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }
  bool add_header(const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (!next) return false;
    headers = next;
    return true;
  }
};

std::string curl_error_text(CURLcode rc, const char* detail) {
  if (detail && *detail) return detail;
  return curl_easy_strerror(rc);
}

// The body of a 2xx reply read and decoded, else `Network` "{label}: {cause}".
template <class T, class F>
[[nodiscard]] ApiResult<T> decode_envelope(const HttpReply& reply, F&& reader, std::string_view label) {
  auto value = read_json_body(reply);
  if (!value) return std::unexpected(Network{fmt::format("{}: {}", label, value.error().message)});
  auto record = reader(*value);
  if (!record) return std::unexpected(Network{fmt::format("{}: {}", label, record.error().message)});
  return std::move(*record);
}

template <class T, class F>
[[nodiscard]] ApiResult<T> get_record(const std::string& path, const std::string& token, F&& reader,
                                      std::string_view label) {
  HttpRequest request{"GET", base_url() + path, token, std::nullopt};
  auto reply = send_request(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(read_api_error(*reply));
  return decode_envelope<T>(*reply, reader, label);
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> http_client() {
  auto client = client_slot().get();
  if (!client) return std::unexpected(fmt::format("http client: {}", client.error()));
  return client;
}

bool valid_header_token(std::string_view token) {
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

ApiResult<HttpReply> send_request(const HttpRequest& request) {
  if (request.bearer_token && !valid_header_token(*request.bearer_token))
    return std::unexpected(Network{"the access token cannot be sent as a header value"});

  auto client = http_client();
  if (!client) return std::unexpected(Network{client.error()});

  EasyHandle easy;
  if (!easy.h) return std::unexpected(Network{"could not create a request handle"});
  CURL* h = easy.h;
  Transfer t;
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_SHARE, (*client)->share());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms.value_or(kRequestTimeoutMs));
  t.max_body = request.max_body_bytes.value_or(kMaxReplyBody);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));
  // Idle connections kept in the shared pool; curl's default of 5 churns connections as
  // soon as more tasks than that talk to the service at once.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 16L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  bool headers_ok = easy.add_header("Accept: " + request.accept.value_or("*/*"));
  if (request.bearer_token)
    headers_ok = headers_ok && easy.add_header("Authorization: Bearer " + *request.bearer_token);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& body = request.json_body ? *request.json_body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    headers_ok = headers_ok && easy.add_header("Content-Type: application/json");
    // No "Expect: 100-continue" round trip for larger bodies.
    headers_ok = headers_ok && easy.add_header("Expect:");
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!headers_ok) return std::unexpected(Network{"could not build the request headers"});
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  CURLcode rc = curl_easy_perform(h);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        Network{request.max_body_bytes ? std::string(kReplyTooLarge) : "reply body larger than 16 MiB"});
  if (rc != CURLE_OK && !t.head_done) return std::unexpected(Network{curl_error_text(rc, detail)});
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) status = t.head_status;
  t.reply.status = static_cast<std::uint16_t>(status);
  if (rc != CURLE_OK) t.reply.body_error = curl_error_text(rc, detail);
  return std::move(t.reply);
}

json::Result<json::Value> read_json_body(const HttpReply& reply) {
  if (reply.body_error) return std::unexpected(json::Error{json::ErrorKind::Io, *reply.body_error});
  return json::parse(reply.body);
}

ApiError read_api_error(const HttpReply& reply) {
  std::string message = "request failed";
  if (auto value = read_json_body(reply); value && value->is_object()) {
    const json::Value* error = value->find("error");
    if (error && error->is_string()) message = error->as_string();
  }
  if (reply.status == 401) return Unauthorized{std::move(message)};
  if (reply.status == 429) return RateLimited{};
  return Server{reply.status, std::move(message)};
}

ApiResult<ConsentStatusData> fetch_consent_status(const std::string& token) {
  return get_record<ConsentStatusData>("/api/v1/consent", token, read_consent_status_response, "bad consent response");
}

ApiResult<ExtensionStatusData> fetch_extension_status(const std::string& token) {
  return get_record<ExtensionStatusData>("/api/v1/status", token, read_extension_status_response,
                                         "bad status response");
}

StatusFetch fetch_member_status(const std::string& token) {
  auto consent = fetch_consent_status(token);
  auto status = fetch_extension_status(token);
  return StatusFetch{consent ? std::optional<ConsentStatusData>(std::move(*consent)) : std::nullopt, std::move(status)};
}

}  // namespace vesk::api
