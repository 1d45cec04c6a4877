// The connection state with its "connection-changed" event, and the timer tasks that keep
// the member's data moving: the sync and status loops and the two short status tasks.
#pragma once

#include "base/runtime.h"
#include "engine/connection_state.h"
#include "engine/engine.h"
#include "engine/member_status.h"

#include <chrono>
#include <memory>
#include <utility>

namespace vesk::sync {

// Stores `state` while the stamp still matches the sign-in, and emits
// "connection-changed" when its kind differs from the stored one (or none was stored),
// after both locks are released.
void set_connection_state(engine::Engine& engine, const engine::SignInStamp& stamp, engine::ConnectionState state);

struct PollIntervals {
  std::chrono::nanoseconds sync_interval;
  std::chrono::nanoseconds status_refresh_interval;
};
PollIntervals read_poll_intervals(engine::Engine& engine);

// Sleeps at most this long at a time, so a changed interval takes effect within it.
inline constexpr std::chrono::seconds kLoopNap{60};
inline constexpr std::chrono::seconds kDebounce{30};

// Long-lived: asks the sync worker to sync every sync interval (first after 0 to 239 s)
// and, during a team pause, runs an unforced status step after each ask.
rt::awaitable<void> sync_interval_loop(std::shared_ptr<engine::Engine> engine);
// Long-lived: a forced status step every status refresh interval.
rt::awaitable<void> status_refresh_loop(std::shared_ptr<engine::Engine> engine);
// One unforced refresh for the stamp.
rt::awaitable<void> status_once_task(std::shared_ptr<engine::Engine> engine, engine::SignInStamp stamp);
// One unforced refresh, no sooner than 30 s after the last applied status.
rt::awaitable<void> status_debounced_task(std::shared_ptr<engine::Engine> engine, engine::SignInStamp stamp);

}  // namespace vesk::sync
