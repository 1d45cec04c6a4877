// The global shortcut that shows the panel (or hides it when the member is looking at it)
// and the test for a launch by the login item.
#pragma once

#include "platform/app.h"

#include <string>
#include <vector>

namespace vesk::shell {

inline constexpr std::string_view kPanelShortcut = "Alt+Super+R";
inline constexpr std::string_view kAutostartArg = "--autostart";

enum class ShortcutState { pressed, released };

void on_global_shortcut(platform::App& app, ShortcutState state);

// True when an argument, the program's path included, is exactly "--autostart". This
// desktop has no login-item event, so the argument is the only sign.
bool launched_as_login_item(const std::vector<std::string>& args);

}  // namespace vesk::shell
