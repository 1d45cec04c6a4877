// Where the engine keeps its members' access tokens: the secret store of its environment.
#pragma once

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

}  // namespace vesk::sync
