// The start-at-login commands: whether the app starts at login, and switching it.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"

namespace vesk::commands {

// autostart_enabled, autostart_set, autostart_off_in_windows.
rt::awaitable<CommandResult> autostart_command(CommandContext ctx);

}  // namespace vesk::commands
