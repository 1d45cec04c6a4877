// Where the engine keeps its members' access tokens: the secret store of its environment.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"
#include "platform/secret_store.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::sync {

// The engine's store; without one, a store that is always unavailable.
platform::SecretStore& token_store(const engine::Engine& engine);

// The member's token through the engine's store. These block: run them on the blocking
// pool.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_member_token(const engine::Engine& engine,
                                                                                       std::string_view member_id);

// The same read for a caller on the run time, which it does not block: through the store's
// own waitless read where it has one, else on the blocking pool. A store that does not
// answer within a bus call's own limit (25 s) counts as a failed read.
rt::awaitable<std::expected<std::optional<std::string>, std::string>> await_member_token(const engine::Engine& engine,
                                                                                         std::string member_id);

}  // namespace vesk::sync
