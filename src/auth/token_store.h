// The member's access token, one item per member in the desktop's secret store.
#pragma once

#include "platform/secret_store.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::auth {

// The service name of every token item (the bundle identifier).
inline constexpr std::string_view keychain_service = "ai.vesk.desktop";

// The token of `account`; nullopt when the account has no item.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> keychain_read_token(platform::SecretStore& store,
                                                                                         std::string_view account);
// A read's result as keychain_read_token gives it.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> keychain_read_result(platform::SecretRead read);
// Stores the token, replacing an earlier one.
[[nodiscard]] std::expected<void, std::string> keychain_store_token(platform::SecretStore& store,
                                                                    std::string_view account, std::string_view token);
// Deletes the account's item; an account without one counts as removed.
[[nodiscard]] std::expected<void, std::string> keychain_remove_token(platform::SecretStore& store,
                                                                     std::string_view account);

}  // namespace vesk::auth
