// The update manifest on the download host and the archive it points to: the record of
// one offered update, the strict reading of the manifest, and the two requests.
#pragma once

#include "base/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::updater {

// This platform's entry under "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kManifestPath = "/desktop/mac/latest.json";
inline constexpr std::string_view kDownloadPagePath = "/desktop/mac/";
inline constexpr long kUpdateRequestTimeoutMs = 600'000;
// Far above the real archive; a larger body is refused before it fills the memory.
inline constexpr std::uint64_t kMaxArchiveBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;

// One offered update: its version (a valid semantic version, so it is safe in a file
// name), the archive's https address and its minisign signature (Base64 of the file).
struct UpdateRecord {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const UpdateRecord&) const = default;
};

// "Vesk_{version}.app.tar.gz"
std::string archive_file_name(std::string_view version);

// Whether the updater may fetch from `url`: https with a host; in test builds also plain
// http to 127.0.0.1.
bool update_url_allowed(std::string_view url);

// The offered update, or nullopt when the manifest's version is not greater than
// `running`. A version that is not a semantic version, a missing platform entry or an
// address that is not https fails.
[[nodiscard]] std::expected<std::optional<UpdateRecord>, std::string> read_manifest(const json::Value& manifest,
                                                                                    std::string_view running);

// Fetches and reads the manifest at the download host (600 s time-out); 204 means no
// update.
[[nodiscard]] std::expected<std::optional<UpdateRecord>, std::string> fetch_update_manifest(std::string_view running);

// Fetches the archive with Accept "application/octet-stream"; a status outside 200 to 299
// fails with "Download request failed with status: {}" (code and reason phrase).
// A body over `max_bytes` is refused.
[[nodiscard]] std::expected<std::string, std::string> download_archive(const UpdateRecord& record,
                                                                       std::uint64_t max_bytes = kMaxArchiveBytes);

// "404 Not Found"; the code alone when it has no standard reason phrase.
std::string status_line(std::uint16_t status);

}  // namespace vesk::updater
