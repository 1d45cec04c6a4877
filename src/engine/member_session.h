// Binding the engine to the member signed in on this machine: the session start, the end
// of a member's session and the engine side of a sign-out.
#pragma once

#include "base/runtime.h"
#include "base/time.h"
#include "engine/engine.h"

#include <memory>
#include <optional>
#include <string>

namespace vesk::engine {

// Runs `start_session` once.
rt::awaitable<void> session_start_task(std::shared_ptr<Engine> engine);

// Makes the engine follow identity.json: signs out a different previous member, adopts
// that member's buffered payloads, decides whether the day waits for a start, resets the
// status, goes live and refreshes the status (forced).
rt::awaitable<void> start_session(std::shared_ptr<Engine> engine);

// A copy of the state's member id.
std::optional<std::string> read_member_id(Engine& engine);

// A new sign-in generation with no status, then the backoff and connection state reset.
void clear_member_status(Engine& engine);

// Queues the open session and has the sync worker sign the member out (or does it here
// when the worker is gone).
rt::awaitable<void> finish_member_session(std::shared_ptr<Engine> engine);

// A last sync round for the member, the move of its unsent requests into the orphan
// buffer, the wipe of its state and the post of a day action of that day.
rt::awaitable<void> sign_out_member(std::shared_ptr<Engine> engine, std::optional<std::string> member_id, Instant at);

}  // namespace vesk::engine
