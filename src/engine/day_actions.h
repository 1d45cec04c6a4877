// The member's day actions: breaks, starting and ending the day, the answer to the
// start-of-day question and to the away-time offer. Each runs to completion on the
// caller's thread, never waits on the network and never fails: a refused action is a
// silent no-op.
#pragma once

#include "api/day_action.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/tracking_state.h"

#include <string_view>

namespace vesk::engine {

void engine_start_break(Engine& engine);
void engine_end_break(Engine& engine);
// Opens the manual work day; `start_now` picks "start_now" over "start_my_day".
void engine_start_day(Engine& engine, bool start_now);
// Ends the wait for the start of the day.
void engine_start_my_day(Engine& engine);
// Clocks out of today's shift, or ends the manual work day.
void engine_end_day(Engine& engine);

// Stores the one day action the service still has to learn of, dated in `zone`; the
// caller holds "state lock".
void set_pending_day_action(TrackingState& state, api::DayAction action, Instant pressed_at, std::string_view zone);

// The member's answer to the away-time offer.
enum class ReclaimAnswer { keep, break_, discard };
// Withdraws the offer and moves its minutes out of idle time as the answer says; then
// saves the state and, when time was moved, asks the sync worker to sync now.
void engine_answer_reclaim(Engine& engine, ReclaimAnswer answer);

}  // namespace vesk::engine
