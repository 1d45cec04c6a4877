// One connection to the X server: idle time, the active window and its application.
#pragma once

#include "capture/activity_capture.h"
#include "linux/capture/app_entries.h"

#include <memory>
#include <optional>

namespace vesk::platform::linux_impl {

class XDesktop {
 public:
  // None when there is no display to connect to. Windows are named by the desktop entries of
  // `entries`; without them, by their class.
  static std::unique_ptr<XDesktop> open(std::shared_ptr<AppEntries> entries = nullptr);
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // The connection broke (the server went away); drop it and open a new one.
  bool broken() const;

  // Milliseconds since the last input, as seconds; none without the screen-saver extension.
  std::optional<double> idle_seconds();
  // The window named by _NET_ACTIVE_WINDOW, 0 for none.
  unsigned long active_window();
  std::optional<capture::AppIdentity> window_app(unsigned long window);
  std::optional<capture::AppIdentity> frontmost_app() { return window_app(active_window()); }

  // Event side: asks for the root's property changes, gives the connection's descriptor,
  // and reads every queued event, telling whether _NET_ACTIVE_WINDOW changed among them.
  void watch_active_window();
  int connection_fd() const;
  bool drain_events();

  struct State;

 private:
  explicit XDesktop(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// The application of a window whose toolkit gives `app_id` (empty for none) and whose
// WM_CLASS is `instance` and `wm_class`, named as the Wayland paths name it: the id and Name
// of its desktop entry, else the application id or the class, and the class.
std::optional<capture::AppIdentity> x_window_app(const std::string& app_id, const std::string& instance,
                                                 const std::string& wm_class, AppEntries* entries);

}  // namespace vesk::platform::linux_impl
