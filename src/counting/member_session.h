// Binding the engine to the member signed in on this machine: the session start and the
// end of a member's session.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"

#include <memory>

namespace vesk::counting {

// Runs `start_session` once.
rt::awaitable<void> session_start_task(std::shared_ptr<engine::Engine> engine);

// Makes the engine follow identity.json: signs out a different previous member, adopts
// that member's buffered payloads, decides whether the day waits for a start, resets the
// status, goes live and refreshes the status (forced).
rt::awaitable<void> start_session(std::shared_ptr<engine::Engine> engine);

// Queues the open session and has the sync worker sign the member out (or does it here
// when the worker is gone).
rt::awaitable<void> finish_member_session(std::shared_ptr<engine::Engine> engine);

}  // namespace vesk::counting
