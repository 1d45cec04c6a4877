// orphan-buffer.json: sync requests of a member who is not the signed-in one, kept until
// that member signs in again. One member's requests at a time.
#pragma once

#include "api/sync_records.h"
#include "base/json.h"
#include "engine/engine.h"
#include "platform/app_handle.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::sync {

struct OrphanBuffer {
  std::string member_id;
  std::vector<api::SyncRequest> payloads;  // oldest first
  bool operator==(const OrphanBuffer&) const = default;
};

// The data folder + "orphan-buffer.json", or "no app data dir: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> orphan_buffer_path(const engine::AppHandle& app);

// Object {member_id, payloads} or the array of both values; unknown keys skipped.
[[nodiscard]] json::Result<OrphanBuffer> parse_orphan_buffer(std::string_view text);
// The file's bytes: two-space indentation, no final line feed.
std::string write_orphan_buffer_json(const OrphanBuffer& buffer);

// The stored buffer; a missing, unreadable or unusable file is no buffer (never logged).
std::optional<OrphanBuffer> read_orphan_buffer(const engine::AppHandle& app);

// Adds `payloads` to the buffer of `member_id` (merged as the pending queue is), or
// replaces a buffer of another member. An empty list leaves the file alone. Failures
// are written as "orphan buffer: {}".
void write_orphan_buffer(const engine::AppHandle& app, const std::string& member_id,
                         std::vector<api::SyncRequest> payloads);
void write_orphan_buffer(engine::Engine& engine, const std::string& member_id, std::vector<api::SyncRequest> payloads);

}  // namespace vesk::sync
