// A key combination that reaches the app from anywhere on the desktop.
#pragma once

#include "base/log.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

// Shows or hides the panel: Option, Command and R on the Mac keyboard.
inline constexpr std::string_view kPanelShortcut = "Alt+Super+R";

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Grabs `shortcut` (modifiers and one key joined by "+", as in kPanelShortcut); `on_press`
  // then runs on the main thread at every press. Fails with a one-line text when the text
  // cannot be read or the desktop refuses the grab (another program holds the keys).
  [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                                           std::function<void()> on_press) = 0;
};

// The X11 key grab on the root window. Make it and register on the main thread, after the
// toolkit is initialised.
std::shared_ptr<GlobalShortcut> make_global_shortcut();

// The setup's first step: a shortcut that cannot be had is logged and the app goes on.
inline void register_panel_shortcut(GlobalShortcut& shortcuts, std::function<void()> on_press) {
  if (auto done = shortcuts.register_shortcut(kPanelShortcut, std::move(on_press)); !done)
    logf("panel shortcut {} not registered: {}", kPanelShortcut, done.error());
}

}  // namespace vesk::platform
