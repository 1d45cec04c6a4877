#include "updater/manifest.h"

#include "api/client.h"
#include "updater/config.h"
#include "updater/semver.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <array>
#include <utility>

namespace vesk::updater {
namespace {

constexpr std::array<std::string_view, 4> kManifestKeys{"version", "notes", "pub_date", "platforms"};
constexpr std::array<std::string_view, 1> kPlatformKeys{kPlatformKey};
constexpr std::array<std::string_view, 2> kEntryKeys{"url", "signature"};

std::string json_error(std::string_view what, const json::Error& e) { return fmt::format("{}: {}", what, e.message); }

}  // namespace

std::string archive_file_name(std::string_view version) { return fmt::format("Vesk_{}.app.tar.gz", version); }

bool update_url_allowed(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return !parsed->host().empty();
  return loopback_http_allowed() && parsed->scheme() == "http" && parsed->host() == "127.0.0.1" &&
         !parsed->has_userinfo();
}

std::expected<std::optional<UpdateRecord>, std::string> read_manifest(const json::Value& manifest,
                                                                      std::string_view running) {
  auto fields = json::Fields::read(manifest, kManifestKeys, "struct RemoteRelease", false);
  if (!fields) return std::unexpected(json_error("manifest", fields.error()));
  auto version = fields->text("version");
  if (!version) return std::unexpected(json_error("manifest", version.error()));
  // The text comes from the network and is never echoed into a log line.
  if (!parse_semver(*version)) return std::unexpected(std::string("manifest: the version is not a semantic version"));
  if (!is_newer_version(*version, running)) return std::optional<UpdateRecord>{};

  const json::Value* platforms = fields->get("platforms");
  if (!platforms) return std::unexpected(json_error("manifest", json::Fields::missing("platforms")));
  auto entries = json::Fields::read(*platforms, kPlatformKeys, "map platforms", false);
  if (!entries) return std::unexpected(json_error("manifest", entries.error()));
  const json::Value* entry = entries->get(kPlatformKey);
  if (!entry) return std::unexpected(fmt::format("manifest: no entry for the platform {}", kPlatformKey));
  auto entry_fields = json::Fields::read(*entry, kEntryKeys, "struct ReleaseManifestPlatform", false);
  if (!entry_fields) return std::unexpected(json_error("manifest", entry_fields.error()));
  auto url = entry_fields->text("url");
  if (!url) return std::unexpected(json_error("manifest", url.error()));
  auto signature = entry_fields->text("signature");
  if (!signature) return std::unexpected(json_error("manifest", signature.error()));
  if (!update_url_allowed(*url)) return std::unexpected(std::string("manifest: the archive address is not https"));
  return std::optional<UpdateRecord>{UpdateRecord{std::move(*version), std::move(*url), std::move(*signature)}};
}

std::expected<std::optional<UpdateRecord>, std::string> fetch_update_manifest(std::string_view running) {
  std::string url = download_host() + std::string(kManifestPath);
  if (!update_url_allowed(url)) return std::unexpected(std::string("the update manifest address is not https"));
  api::HttpRequest request{"GET", url, std::nullopt, std::nullopt};
  request.accept = "application/json";
  request.timeout_ms = kUpdateRequestTimeoutMs;
  request.max_body_bytes = kMaxManifestBytes;
  auto reply = api::send_request(request);
  if (!reply) return std::unexpected(api::api_error_text(reply.error()));
  if (reply->status == 204) return std::optional<UpdateRecord>{};
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("Manifest request failed with status: {}", status_line(reply->status)));
  auto value = api::read_json_body(*reply);
  if (!value) return std::unexpected(json_error("manifest", value.error()));
  return read_manifest(*value, running);
}

std::expected<std::string, std::string> download_archive(const UpdateRecord& record, std::uint64_t max_bytes) {
  if (!update_url_allowed(record.url)) return std::unexpected(std::string("the archive address is not https"));
  api::HttpRequest request{"GET", record.url, std::nullopt, std::nullopt};
  request.accept = "application/octet-stream";
  request.timeout_ms = kUpdateRequestTimeoutMs;
  request.max_body_bytes = max_bytes;
  auto reply = api::send_request(request);
  if (!reply) return std::unexpected(api::api_error_text(reply.error()));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("Download request failed with status: {}", status_line(reply->status)));
  if (reply->body_error) return std::unexpected(*reply->body_error);
  return std::move(reply->body);
}

std::string status_line(std::uint16_t status) {
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 40> kReasons{{
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {421, "Misdirected Request"},
      {425, "Too Early"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  }};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", code, reason);
  return fmt::format("{}", status);
}

}  // namespace vesk::updater
