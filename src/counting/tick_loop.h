// The driver of the minute accounting: the 60 s timer task and one tick, which gathers the
// inputs outside the state lock (status copy, sample, token, browser tab), accounts the
// minute under it, saves, and then carries out what the accounting asked for.
#pragma once

#include "base/runtime.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/member_status.h"

#include <chrono>
#include <memory>
#include <optional>

namespace vesk::counting {

using engine::kTickPeriod;

// Runs the ticks for the life of the process: the first at once, then on a 60 s grid of
// the monotonic clock; a late tick is not caught up, the grid goes on after it.
rt::awaitable<void> tick_loop(std::shared_ptr<engine::Engine> engine);

// One tick for the sign-in of `stamp`.
rt::awaitable<void> run_tick(std::shared_ptr<engine::Engine> engine, engine::SignInStamp stamp);

// The next deadline after a tick due at `deadline` that fired at `fired`.
MonoTime next_tick_deadline(MonoTime deadline, MonoTime fired);

// Whether the tick may read the front browser tab: no team pause, the same sign-in, and
// counting on now. Takes "state lock", then "status lock".
bool browser_read_allowed(engine::Engine& engine, const engine::SignInStamp& stamp,
                          const std::optional<engine::StatusRules>& status, Instant now);

}  // namespace vesk::counting
