#include "shell/shortcut.h"

#include "shell/panel.h"
#include "shell/welcome.h"

#include <algorithm>

namespace vesk::shell {

void on_global_shortcut(platform::App& app, ShortcutState state) {
  if (state == ShortcutState::released) return;
  if (open_welcome_if_needed(app)) return;
  auto panel = app.window(kPanelLabel);
  if (!panel) return;
  auto visible = panel->is_visible();
  if (!visible || !*visible) {
    show_panel(app);
    return;
  }
  auto focused = panel->is_focused();
  if (!focused || !*focused) {
    show_panel(app);
    return;
  }
  (void)panel->hide();
  set_panel_shown(app, false);
}

bool launched_as_login_item(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

}  // namespace vesk::shell
