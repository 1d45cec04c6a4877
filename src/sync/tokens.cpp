#include "sync/tokens.h"

#include "auth/token_store.h"

#include <map>
#include <mutex>

namespace vesk::sync {
namespace {

std::mutex& stores_mutex() {
  static std::mutex m;
  return m;
}
std::map<const engine::Engine*, platform::SecretStore*>& stores() {
  static std::map<const engine::Engine*, platform::SecretStore*> m;
  return m;
}

}  // namespace

platform::SecretStore& token_store(const engine::Engine& engine) {
  std::lock_guard g(stores_mutex());
  auto it = stores().find(&engine);
  return it == stores().end() ? platform::system_secret_store() : *it->second;
}

void use_token_store(const engine::Engine& engine, platform::SecretStore& store) {
  std::lock_guard g(stores_mutex());
  stores()[&engine] = &store;
}

std::expected<std::optional<std::string>, std::string> read_member_token(const engine::Engine& engine,
                                                                         std::string_view member_id) {
  return auth::keychain_read_token(token_store(engine), member_id);
}

}  // namespace vesk::sync
