// Whether this copy of the app can replace itself, the install of the pending update,
// and the marker through which the restarted agent learns how it was relaunched.
#pragma once

#include "base/async.h"
#include "updater/updater_state.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {
class App;
}

namespace vesk::updater {

enum class RelaunchMode { quiet, panel };
std::string_view relaunch_mode_word(RelaunchMode mode);

inline constexpr std::string_view kRelaunchMarkerName = "relaunch-after-update";

// The bundle's path (the executable is Bundle.app/Contents/MacOS/name), or the reason
// why not: "no executable path", "not in an app bundle", "translocated",
// "no parent folder", "not writable".
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_update_location(const platform::App& app);

// The arguments of the restart after an update: the launch's own without "--autostart", so
// that the relaunch is never taken for a login launch; the relaunch marker says how it shows.
std::vector<std::string> relaunch_arguments(std::vector<std::string> args);

// The data folder joined with "relaunch-after-update", or nullopt.
std::optional<std::filesystem::path> relaunch_marker_file(const platform::App& app);

// Writes "{mode} {milliseconds since the epoch}" to the marker; failures are ignored.
void write_relaunch_marker(const platform::App& app, RelaunchMode mode, Instant now);

// Takes the pending update out of the slot, reads, verifies and installs its archive on
// the blocking pool, removes the archive, and restarts into the new executable. The
// previous bundle is kept until the new one has started; when this process runs from the
// bundle, a rollback watch brings the previous one back should the new one end before its
// setup does. A restart that fails puts the previous bundle back. Returns only when that
// failed (with the error) or, where the App's restart returns, once the restart was
// requested.
[[nodiscard]] async::awaitable<std::expected<void, std::string>> install_update_and_restart(platform::App& app,
                                                                                            PendingSlot& slot,
                                                                                            RelaunchMode mode,
                                                                                            const Clock& clock);

}  // namespace vesk::updater
