// identity.json: who is signed in. No file means nobody.
#pragma once

#include "auth/app_data_dir.h"
#include "base/json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::auth {

struct Identity {
  std::string member_id;
  std::string org_id;
  bool operator==(const Identity&) const = default;
};

// The path of identity.json, or "no app data dir: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> identity_path(const AppDataDir& dir);

// Reads an object (keys in any order, unknown keys skipped) or the array
// [member_id, org_id]; a repeated or missing key, a value that is not a string, or
// anything but white space after the value fails.
[[nodiscard]] json::Result<Identity> read_identity(std::string_view text);

// {"member_id":"…","org_id":"…"}, no white space, no line feed.
std::string write_identity(const Identity& identity);

// The stored identity; nullopt when there is no file. Errors: "no app data dir: {}",
// "identity unreadable: {}", "identity corrupt: {}".
[[nodiscard]] std::expected<std::optional<Identity>, std::string> load_identity(const AppDataDir& dir);

// Writes identity.json (creating the folder). Errors: the text of identity_path,
// "app data dir: {}", "identity unwritable: {}".
[[nodiscard]] std::expected<void, std::string> save_identity(const AppDataDir& dir, const Identity& identity);

}  // namespace vesk::auth
