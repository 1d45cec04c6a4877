// Where the engine keeps its members' access tokens: the session's Secret Service unless
// a store was set for this engine (tests use stores that fail or block on demand).
#pragma once

#include "engine/engine.h"
#include "platform/secret_store.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::sync {

platform::SecretStore& token_store(const engine::Engine& engine);
// Sets the store of `engine`'s tokens; the store must outlive the engine's work.
void use_token_store(const engine::Engine& engine, platform::SecretStore& store);

// The member's token through the engine's store. These block: run them on the blocking
// pool.
std::expected<std::optional<std::string>, std::string> read_member_token(const engine::Engine& engine,
                                                                         std::string_view member_id);

}  // namespace vesk::sync
