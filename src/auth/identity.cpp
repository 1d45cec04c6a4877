#include "auth/identity.h"

#include "base/atomic_file.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

namespace vesk::auth {
namespace {

constexpr std::array<std::string_view, 2> kIdentityFields{"member_id", "org_id"};

}  // namespace

std::expected<std::filesystem::path, std::string> identity_path(const AppDataDir& dir) {
  return data_file_path(dir, "identity.json");
}

json::Result<Identity> read_identity(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  auto fields = json::Fields::read(*value, kIdentityFields, "struct Identity");
  if (!fields) return std::unexpected(fields.error());
  auto member = fields->text("member_id");
  if (!member) return std::unexpected(member.error());
  auto org = fields->text("org_id");
  if (!org) return std::unexpected(org.error());
  return Identity{std::move(*member), std::move(*org)};
}

std::string write_identity(const Identity& identity) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["member_id"] = identity.member_id;
  j["org_id"] = identity.org_id;
  return json::write_compact(j);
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
