// The marker an update leaves for the next start ("panel" or "quiet" and the time of
// writing), and the choice of the window a start shows first.
#pragma once

#include "platform/app_handle.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk::shell {

enum class RelaunchOutcome { none, quiet, panel };

// The data folder joined with "relaunch-after-update", or none without a folder.
std::optional<std::filesystem::path> relaunch_marker_path(const engine::AppHandle& app);

// What the marker's text says at `now_ms`: honoured when at most 120000 ms old.
RelaunchOutcome parse_relaunch_marker(std::string_view text, std::int64_t now_ms);

// Reads and removes the marker (a marker counts for one start), then interprets it.
// An unreadable marker is left where it is.
RelaunchOutcome take_relaunch_marker(const engine::AppHandle& app, std::int64_t now_ms);

enum class FirstWindow { welcome, nothing, panel };
FirstWindow choose_first_window(bool needs_welcome, RelaunchOutcome marker, bool login_launch);

}  // namespace vesk::shell
