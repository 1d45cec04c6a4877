// The engine's handler of the capture back end's system events, and the tick it runs at
// once after a wake from sleep.
#pragma once

#include "base/runtime.h"
#include "capture/activity_capture.h"
#include "engine/engine.h"

#include <memory>

namespace vesk::counting {

// Keeps the screen-locked flag and the moment, lifts an idle or unfocused pause when the
// member comes back, and after a wake spawns `tick_now_task` on `ex` without waiting.
void on_capture_event(const std::shared_ptr<engine::Engine>& engine, const rt::Executor& ex,
                      capture::SystemEvent event);

// The handler to give `watch_system_events`; it holds one reference to the engine.
capture::SystemEventHandler capture_event_handler(std::shared_ptr<engine::Engine> engine, rt::Executor ex);

// One forced status step, then one tick, for the sign-in of the moment.
rt::awaitable<void> tick_now_task(std::shared_ptr<engine::Engine> engine);

}  // namespace vesk::counting
