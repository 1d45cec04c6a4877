// Idle time from the Wayland compositor (KWin and others without an idle monitor on the bus):
// an ext_idle_notifier_v1 notification at 60 s on a Wayland connection of our own. The
// compositor reports only the moments the member went idle and came back.
#pragma once

#include "base/clock.h"

#include <memory>
#include <optional>

namespace vesk::platform::linux_impl {

// The notification's timeout: the tick's threshold between an active and an idle minute.
inline constexpr std::chrono::seconds kWaylandIdleTimeout{60};

// 0 while the member is active; once idle, the timeout plus the time since the compositor
// said so.
double wayland_idle_seconds(std::optional<MonoTime> idled_at, MonoTime now);

class WaylandIdle {
 public:
  // None without a compositor to connect to, or when it offers no idle notifier or seat.
  static std::unique_ptr<WaylandIdle> open(const Clock& clock);
  ~WaylandIdle();
  WaylandIdle(const WaylandIdle&) = delete;
  WaylandIdle& operator=(const WaylandIdle&) = delete;

  // None once the connection broke (the compositor went away).
  std::optional<double> idle_seconds() const;

  struct State;

 private:
  explicit WaylandIdle(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace vesk::platform::linux_impl
