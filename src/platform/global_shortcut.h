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

// Where a session's global shortcuts come from: a key grab of the X server (X11 sessions,
// and Wayland sessions whose compositor offers nothing better yet), the desktop's
// GlobalShortcuts portal (KDE on Wayland), or our GNOME Shell extension (GNOME on Wayland).
enum class ShortcutSource { x11_grab, portal, gnome_extension };

// From the session's type and desktop ($XDG_SESSION_TYPE, $XDG_CURRENT_DESKTOP, a list
// joined by ':' and compared without regard to case).
ShortcutSource shortcut_source_for(std::string_view session_type, std::string_view current_desktop);

// The source of this session. Make it and register on the main thread, after the toolkit
// is initialised.
std::shared_ptr<GlobalShortcut> make_global_shortcut();

// "panel shortcut {} not registered: {}": a refused shortcut, at once or later (a portal
// answers after registration returned).
inline void log_shortcut_failure(std::string_view shortcut, std::string_view error) {
  logf("panel shortcut {} not registered: {}", shortcut, error);
}

// The setup's first step: a shortcut that cannot be had is logged and the app goes on.
inline void register_panel_shortcut(GlobalShortcut& shortcuts, std::function<void()> on_press) {
  if (auto done = shortcuts.register_shortcut(kPanelShortcut, std::move(on_press)); !done)
    log_shortcut_failure(kPanelShortcut, done.error());
}

}  // namespace vesk::platform
