// The key grab on X11, and how a shortcut text of the app ("Alt+Super+R") becomes a GTK
// accelerator ("<Alt><Super>r").
#pragma once

#include "platform/global_shortcut.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::platform::linux_impl {

// Modifiers are matched without regard to case (Alt or Option, Super, Command or Cmd,
// Control or Ctrl, Shift); the key is the last part: one letter or digit, or a key name
// such as F5 or space.
std::expected<std::string, std::string> shortcut_accelerator(std::string_view shortcut);

// The key grab on the X display's root window.
std::shared_ptr<GlobalShortcut> make_x11_shortcut();

}  // namespace vesk::platform::linux_impl
