// stale-tokens.json: accounts whose token outlived its deletion, deleted again later.
#pragma once

#include "auth/app_data_dir.h"
#include "platform/secret_store.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::auth {

// Account names in the order they were added, without duplicates.
using StaleTokenList = std::vector<std::string>;

// The path of stale-tokens.json, or "no app data dir: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> stale_tokens_path(const AppDataDir& dir);

// The stored list; a missing, unreadable or corrupt file is an empty list.
StaleTokenList load_stale_tokens(const std::filesystem::path& path);

// Writes the list as a compact JSON array; an empty list removes the file. Errors:
// "stale token list not removable: {}", "app data dir: {}", "stale token list unwritable: {}".
[[nodiscard]] std::expected<void, std::string> save_stale_tokens(const std::filesystem::path& path,
                                                                 const StaleTokenList& list);

// Deletes the token of every listed account except `keep` (whose item stays) and keeps
// only the accounts whose deletion failed, each written as "stale token: {}".
[[nodiscard]] std::expected<void, std::string> purge_stale_tokens(const AppDataDir& dir,
                                                                  const std::optional<std::string>& keep,
                                                                  platform::SecretStore& store);

using Wait = std::function<void(std::chrono::milliseconds)>;
// std::this_thread::sleep_for.
void sleep_wait(std::chrono::milliseconds delay);

// Deletes the account's token, a second time after 300 ms when the first try failed, and
// lists the account as stale when both failed. Failures are written as "sign out: {}".
void retire_token(const AppDataDir& dir, std::string_view account, platform::SecretStore& store,
                  const Wait& wait = sleep_wait);

}  // namespace vesk::auth
