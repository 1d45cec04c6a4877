// The welcome window and the shared rule that brings the app forward: the welcome window
// while the member still needs it, else the panel.
#pragma once

#include "auth/app_data_dir.h"
#include "platform/app.h"

#include <filesystem>
#include <optional>

namespace vesk::shell {

inline constexpr std::string_view kWelcomeLabel = "welcome";

// The data folder joined with "welcome-done", or none without a folder.
std::optional<std::filesystem::path> welcome_done_path(const auth::AppDataDir& dir);
// No identity (or an unreadable one) and no "welcome-done" marker.
bool needs_welcome(const auth::AppDataDir& dir);
// Shows and focuses the welcome window, or creates it.
platform::ShellResult open_welcome_window(platform::App& app);
// True when the welcome window was brought forward or created.
bool open_welcome_if_needed(platform::App& app);
// The welcome window when needed, else the panel.
void bring_forward(platform::App& app);

}  // namespace vesk::shell
