#include "capture/session_state.h"

namespace vesk::capture {

SessionFlags session_flags(const std::optional<SessionProperties>& session) {
  if (!session) return SessionFlags{.screen_locked = true, .on_console = false};
  return SessionFlags{.screen_locked = session->locked_hint.value_or(false),
                      .on_console = session->active.value_or(false)};
}

}  // namespace vesk::capture
