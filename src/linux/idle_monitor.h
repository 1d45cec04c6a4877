// The session's idle monitor on the session bus, asked when the X server cannot tell the
// idle time (no MIT-SCREEN-SAVER, no display): GNOME's Mutter first, then the
// freedesktop screen saver interface that other desktops offer.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>

namespace vesk::platform::linux_impl {

inline constexpr const char* kMutterIdleName = "org.gnome.Mutter.IdleMonitor";
inline constexpr const char* kMutterIdlePath = "/org/gnome/Mutter/IdleMonitor/Core";
inline constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

class SessionIdleMonitor {
 public:
  SessionIdleMonitor() = default;
  ~SessionIdleMonitor();
  SessionIdleMonitor(const SessionIdleMonitor&) = delete;
  SessionIdleMonitor& operator=(const SessionIdleMonitor&) = delete;

  // Seconds since the last input, or none when no monitor answers.
  std::optional<double> idle_seconds();

 private:
  void close();

  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace vesk::platform::linux_impl
