// The settings commands: the engine's copy of the three settings and their one writer.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"

#include <functional>

namespace vesk::commands {

// The three settings as the compact reply object.
std::string settings_reply(const engine::AppSettings& s);

// app_settings_get and app_settings_set; `wake_tray` runs after a successful save so the
// menu-bar title follows at once.
rt::awaitable<CommandResult> settings_command(CommandContext ctx, std::function<void()> wake_tray);

}  // namespace vesk::commands
