// The start-up of the menu-bar item: its first menu and icon, the item "main" with its
// handlers, the launch at login as a moment, then the tasks that keep it up to date.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"
#include "platform/app.h"

#include <expected>
#include <memory>
#include <string>

namespace vesk::tray {

inline constexpr std::string_view kTrayItemId = "main";
inline constexpr std::string_view kTrayTooltip = "Vesk";

// Main thread. Makes the item through `app` and starts `forward_engine_changes`,
// `forward_moment_changes` and `tray_loop` on `executor`; an error when the item cannot
// be made (start-up ends with it).
[[nodiscard]] std::expected<std::shared_ptr<platform::TrayItem>, std::string> install_tray(
    const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
    const rt::Executor& executor, bool launched_as_login_item);

}  // namespace vesk::tray
