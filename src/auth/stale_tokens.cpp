#include "auth/stale_tokens.h"

#include "auth/token_store.h"
#include "base/atomic_file.h"
#include "base/json.h"
#include "base/log.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace vesk::auth {

std::expected<std::filesystem::path, std::string> stale_tokens_path(const AppDataDir& dir) {
  return data_file_path(dir, "stale-tokens.json");
}

StaleTokenList load_stale_tokens(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value) return {};
  auto list = json::read_list(*value, json::read_text);
  if (!list) return {};
  return std::move(*list);
}

std::expected<void, std::string> save_stale_tokens(const std::filesystem::path& path, const StaleTokenList& list) {
  if (list.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(fmt::format("stale token list not removable: {}", ec.message()));
    return {};
  }
  if (auto made = create_data_dir(path.parent_path()); !made)
    return std::unexpected(fmt::format("app data dir: {}", made.error()));
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& account : list) j.push_back(account);
  if (auto written = replace_file(path, json::write_compact(j)); !written)
    return std::unexpected(fmt::format("stale token list unwritable: {}", written.error()));
  return {};
}

std::expected<void, std::string> purge_stale_tokens(const AppDataDir& dir, const std::optional<std::string>& keep,
                                                    platform::SecretStore& store) {
  auto path = stale_tokens_path(dir);
  if (!path) return std::unexpected(path.error());
  StaleTokenList list = load_stale_tokens(*path);
  if (list.empty()) return {};
  StaleTokenList stayed;
  for (auto& account : list) {
    if (keep && *keep == account) continue;
    if (auto removed = keychain_remove_token(store, account); !removed) {
      logf("stale token: {}", removed.error());
      stayed.push_back(std::move(account));
    }
  }
  return save_stale_tokens(*path, stayed);
}

void sleep_wait(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

void retire_token(const AppDataDir& dir, std::string_view account, platform::SecretStore& store, const Wait& wait) {
  auto path = stale_tokens_path(dir);
  if (!path) {
    logf("sign out: {}", path.error());
    if (auto removed = keychain_remove_token(store, account); !removed) logf("sign out: {}", removed.error());
    return;
  }
  if (keychain_remove_token(store, account)) return;
  wait(std::chrono::milliseconds(300));
  auto second = keychain_remove_token(store, account);
  if (second) return;
  logf("sign out: {}", second.error());
  StaleTokenList list = load_stale_tokens(*path);
  if (std::find(list.begin(), list.end(), account) == list.end()) list.emplace_back(account);
  if (auto saved = save_stale_tokens(*path, list); !saved) logf("sign out: {}", saved.error());
}

}  // namespace vesk::auth
