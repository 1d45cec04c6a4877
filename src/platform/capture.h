// The activity capture of this desktop: X11 for idle time and the active window, logind
// for the session's lock state, sleep and wake; under Wayland the shell's own report of the
// active window and the compositor's idle notifier.
#pragma once

#include "base/clock.h"
#include "capture/activity_capture.h"
#include "capture/browser_tab.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::platform {

struct CaptureOptions {
  // The monotonic clock of the compositor's idle time; the system clock when null.
  const Clock* clock = nullptr;
  // The KWin script that reports the active window under Wayland; the bundle's when empty.
  std::filesystem::path kwin_script;
  // Sees every message the browsers' native hosts send the agent (tests look at what
  // crossed the socket); called on the bridge's thread.
  std::function<void(std::string_view)> browser_host_tap;
};

// A missing X display or D-Bus never fails here: each source reports its "unknown" answer
// (no front app, idle 0, a locked screen off the console) until it becomes available.
std::shared_ptr<capture::ActivityCapture> make_activity_capture(CaptureOptions options = {});

// On GNOME under Wayland, from inside a bundle: installs the bundle's GNOME Shell extension
// for the member, and at its first install (remembered in `app_data_dir`) turns it on; the
// shell loads it at the next login. Later starts bring its files up to date and leave it as
// the member set it: off, or removed. Elsewhere nothing. Failures, and an extension that is
// off, are logged.
void install_desktop_extension(const std::filesystem::path& app_data_dir);

}  // namespace vesk::platform
