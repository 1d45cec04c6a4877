// The sync side of a member's sign-out: the last round, the move of unsent requests into
// the orphan buffer and the wipe of the member's state.
#pragma once

#include "base/runtime.h"
#include "base/time.h"
#include "engine/engine.h"

#include <memory>
#include <optional>
#include <string>

namespace vesk::sync {

// A copy of the state's member id.
std::optional<std::string> read_member_id(engine::Engine& engine);

// A new sign-in generation with no status, then the backoff and connection state reset.
void clear_member_status(engine::Engine& engine);

// A last sync round for the member, the move of its unsent requests into the orphan
// buffer, the wipe of its state and the post of a day action of that day.
rt::awaitable<void> sign_out_member(std::shared_ptr<engine::Engine> engine, std::optional<std::string> member_id,
                                    Instant at);

}  // namespace vesk::sync
