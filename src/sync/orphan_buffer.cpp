#include "sync/orphan_buffer.h"

#include "auth/app_data_dir.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/record.h"
#include "sync/sync_requests.h"

#include <system_error>

namespace vesk::sync {
namespace {

using SyncRequests = json::List<json::Via<api::read_sync_request, api::emit_sync_request>>;

constexpr auto kOrphan =
    json::record<OrphanBuffer>("struct OrphanBuffer", {},  //
                               json::Field<&OrphanBuffer::member_id>{"member_id", json::required},
                               json::Field<&OrphanBuffer::payloads, SyncRequests>{"payloads", json::required});

json::Result<OrphanBuffer> read_orphan_value(const json::Value& v) { return json::read_record(v, kOrphan); }
void emit_orphan_buffer(json::Sink& w, const OrphanBuffer& buffer) { json::write_record(w, buffer, kOrphan); }

}  // namespace

std::expected<std::filesystem::path, std::string> orphan_buffer_path(const engine::AppHandle& app) {
  return auth::data_file_path(app.app_data_dir(), "orphan-buffer.json");
}

json::Result<OrphanBuffer> parse_orphan_buffer(std::string_view text) {
  return json::parse_record(text, read_orphan_value);
}

std::string write_orphan_buffer_json(const OrphanBuffer& buffer) {
  return json::write_text(buffer, emit_orphan_buffer, json::Layout::pretty, 1024 + 1600 * buffer.payloads.size());
}

std::optional<OrphanBuffer> read_orphan_buffer(const engine::AppHandle& app) {
  auto path = orphan_buffer_path(app);
  if (!path) return std::nullopt;
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec) return std::nullopt;
  auto bytes = read_file(*path);
  if (!bytes) return std::nullopt;
  auto buffer = parse_orphan_buffer(*bytes);
  if (!buffer) return std::nullopt;
  return std::move(*buffer);
}

void write_orphan_buffer(const engine::AppHandle& app, const std::string& member_id,
                         std::vector<api::SyncRequest> payloads) {
  if (payloads.empty()) return;
  OrphanBuffer next{member_id, {}};
  if (auto current = read_orphan_buffer(app); current && current->member_id == member_id) {
    next.payloads = std::move(current->payloads);
    next.payloads.insert(next.payloads.end(), std::make_move_iterator(payloads.begin()),
                         std::make_move_iterator(payloads.end()));
    next.payloads = merge_pending_sync(std::move(next.payloads));
  } else {
    next.payloads = std::move(payloads);
  }
  auto path = orphan_buffer_path(app);
  if (!path) {
    logf("orphan buffer: {}", path.error());
    return;
  }
  // Replaced whole through a sibling: a torn file would read as no buffer and lose every
  // payload already held.
  auto written = auth::create_data_dir(path->parent_path());
  if (written) written = auth::replace_file(*path, write_orphan_buffer_json(next));
  if (!written) logf("orphan buffer: {}", fmt::format("orphan buffer write: {}", written.error()));
}

void write_orphan_buffer(engine::Engine& engine, const std::string& member_id, std::vector<api::SyncRequest> payloads) {
  if (!engine.app) {
    if (!payloads.empty()) logf("orphan buffer: no app data dir: no application handle");
    return;
  }
  write_orphan_buffer(*engine.app, member_id, std::move(payloads));
}

}  // namespace vesk::sync
