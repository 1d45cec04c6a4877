// The start of the day: the answers "not now" and "ready" to the start-of-day question,
// and the reminder the menu-bar refresh shows once they are due. The book itself is
// engine/start_book.h.
#pragma once

#include "engine/engine.h"

namespace vesk::engine {

// The answer "not now": records the member's first not-now date while the day waits.
void mark_ready_not_now(Engine& engine);
// The answer "ready": arms the reminder for the day of the shift's start when the shift
// has not begun, then records a not now.
void acknowledge_ready(Engine& engine);
// The same two answers in memory only; true when start-day.json is to be written, which
// `save_start_book` does (the commands do it off the main thread).
[[nodiscard]] bool note_ready_not_now(Engine& engine);
[[nodiscard]] bool note_ready(Engine& engine);
// Writes start-day.json from the book as it is now.
void save_start_book(Engine& engine);
// Whether the start-of-day reminder is due now.
bool start_reminder_due(Engine& engine);
// Records that the reminder was shown today.
void record_reminder_shown(Engine& engine);

}  // namespace vesk::engine
