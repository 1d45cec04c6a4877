// The setup step: the shortcut, the capture, the engine and its tasks, the session, the
// menu-bar item, notifications, the updater, the first window, the panel's events and the
// login item, in that order.
#pragma once

#include "base/runtime.h"
#include "engine/engine.h"
#include "platform/app.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vesk::app {

// Main thread, once. An error ends start-up.
[[nodiscard]] std::expected<void, std::string> app_setup(const std::shared_ptr<platform::App>& app,
                                                         const rt::Executor& executor,
                                                         const std::vector<std::string>& args);

// The menu-bar item: its first menu and icon, the item with its handlers, the login launch
// as a moment, and the tasks that keep it up to date; an error ends start-up.
[[nodiscard]] std::expected<std::shared_ptr<platform::TrayItem>, std::string> setup_menu_bar(
    const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
    const rt::Executor& executor, bool launched_as_login_item);

}  // namespace vesk::app
