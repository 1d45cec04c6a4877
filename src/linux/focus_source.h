// A desktop shell's own account of the focused window. Under Wayland the X server sees only
// Xwayland's windows, so the capture asks such a source first and the X server only when
// no source can tell.
#pragma once

#include "capture/activity_capture.h"

#include <functional>
#include <optional>

namespace vesk::platform::linux_impl {

// What a source knows of the focused window: its app, or none when no window has focus or
// the window names no app.
struct FocusReport {
  std::optional<capture::AppIdentity> app;
};

class FocusSource {
 public:
  virtual ~FocusSource() = default;

  // The focused window now; none while the source cannot tell (its shell is not running or
  // has not reported yet).
  virtual std::optional<FocusReport> focused() = 0;

  // Called, from the source's own thread, with the app of every window that gains focus.
  // Replaces the handler given before.
  virtual void on_activated(std::function<void(capture::AppIdentity)> handler) = 0;
};

}  // namespace vesk::platform::linux_impl
