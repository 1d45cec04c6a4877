// The screen-lock and console flags of a sample, from what the session manager says.
#pragma once

#include <optional>

namespace vesk::capture {

// The session's properties as read; a property that is missing or not a boolean is absent.
struct SessionProperties {
  std::optional<bool> locked_hint;
  std::optional<bool> active;
};

struct SessionFlags {
  bool screen_locked = false;
  bool on_console = false;
  bool operator==(const SessionFlags&) const = default;
};

// No session at all counts as a locked screen off the console, so the tick never credits a
// minute it cannot see; otherwise only a property that is present and true counts.
SessionFlags session_flags(const std::optional<SessionProperties>& session);

}  // namespace vesk::capture
