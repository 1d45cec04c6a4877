// The start of the day: the answers "not now" and "ready" to the start-of-day question,
// and the reminder the menu-bar refresh shows once they are due. The book itself is
// engine/start_book.h.
#pragma once

#include "engine/engine.h"

namespace vesk::engine {

// The answer "not now": records the member's first not-now date while the day waits.
void mark_ready_not_now(Engine& engine);
// The answer "ready": arms today's reminder when the shift has not begun, then records a
// not now.
void acknowledge_ready(Engine& engine);
// Whether the start-of-day reminder is due now.
bool start_reminder_due(Engine& engine);
// Records that the reminder was shown today.
void record_reminder_shown(Engine& engine);

}  // namespace vesk::engine
