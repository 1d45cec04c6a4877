#include "auth/identity.h"

#include "base/atomic_file.h"
#include "base/record.h"

#include <system_error>

#include <fmt/format.h>

namespace vesk::auth {
namespace {

constexpr auto kIdentity = json::record<Identity>("struct Identity", {},  //
                                                  json::Field<&Identity::member_id>{"member_id", json::required},
                                                  json::Field<&Identity::org_id>{"org_id", json::required});

json::Result<Identity> read_identity_value(const json::Value& v) { return json::read_record(v, kIdentity); }
void emit_identity(json::Sink& w, const Identity& identity) { json::write_record(w, identity, kIdentity); }

}  // namespace

std::expected<std::filesystem::path, std::string> identity_path(const AppDataDir& dir) {
  return data_file_path(dir, "identity.json");
}

json::Result<Identity> read_identity(std::string_view text) { return json::parse_record(text, read_identity_value); }

std::string write_identity(const Identity& identity) {
  return json::write_text(identity, emit_identity, json::Layout::compact);
}

std::expected<std::optional<Identity>, std::string> load_identity(const AppDataDir& dir) {
  auto path = identity_path(dir);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec) return std::optional<Identity>{};
  auto bytes = read_file(*path);
  if (!bytes) return std::unexpected(fmt::format("identity unreadable: {}", bytes.error()));
  auto identity = read_identity(*bytes);
  if (!identity) return std::unexpected(fmt::format("identity corrupt: {}", identity.error().message));
  return std::optional<Identity>{std::move(*identity)};
}

std::expected<void, std::string> save_identity(const AppDataDir& dir, const Identity& identity) {
  auto path = identity_path(dir);
  if (!path) return std::unexpected(path.error());
  if (auto made = create_data_dir(path->parent_path()); !made)
    return std::unexpected(fmt::format("app data dir: {}", made.error()));
  // A torn identity.json would read as corrupt and sign the member out.
  if (auto written = replace_file(*path, write_identity(identity)); !written)
    return std::unexpected(fmt::format("identity unwritable: {}", written.error()));
  return {};
}

}  // namespace vesk::auth
