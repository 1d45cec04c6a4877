#include "auth/token_store.h"

#include <fmt/format.h>

namespace vesk::auth {
namespace {

std::string unavailable(const platform::SecretStoreError& e) {
  return fmt::format("keyring unavailable: {}", e.message);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> keychain_read_token(platform::SecretStore& store,
                                                                           std::string_view account) {
  return keychain_read_result(store.read(keychain_service, account));
}

std::expected<std::optional<std::string>, std::string> keychain_read_result(platform::SecretRead r) {
  if (r) return std::move(*r);
  if (r.error().unavailable) return std::unexpected(unavailable(r.error()));
  return std::unexpected(fmt::format("could not read the keyring: {}", r.error().message));
}

std::expected<void, std::string> keychain_store_token(platform::SecretStore& store, std::string_view account,
                                                      std::string_view token) {
  auto r = store.store(keychain_service, account, token);
  if (r) return {};
  if (r.error().unavailable) return std::unexpected(unavailable(r.error()));
  return std::unexpected(fmt::format("could not store the token in the keyring: {}", r.error().message));
}

std::expected<void, std::string> keychain_remove_token(platform::SecretStore& store, std::string_view account) {
  auto r = store.remove(keychain_service, account);
  if (r) return {};
  if (r.error().unavailable) return std::unexpected(unavailable(r.error()));
  return std::unexpected(fmt::format("could not remove the token from the keyring: {}", r.error().message));
}

}  // namespace vesk::auth
