#include "shell/welcome.h"

#include "auth/identity.h"
#include "shell/panel.h"

#include <system_error>

namespace vesk::shell {

std::optional<std::filesystem::path> welcome_done_path(const auth::AppDataDir& dir) {
  if (!dir) return std::nullopt;
  return *dir / "welcome-done";
}

bool needs_welcome(const auth::AppDataDir& dir) {
  auto identity = auth::load_identity(dir);
  const bool no_identity = !identity || !*identity;
  auto marker = welcome_done_path(dir);
  if (!marker) return no_identity;
  std::error_code ec;
  (void)std::filesystem::status(*marker, ec);
  const bool marker_missing = static_cast<bool>(ec);
  return no_identity && marker_missing;
}

platform::ShellResult open_welcome_window(platform::App& app) {
  if (auto w = app.window(kWelcomeLabel)) {
    if (auto shown = w->show(); !shown) return shown;
    return w->set_focus();
  }
  // 560 by 480 logical points; the shell scales a new window itself.
  platform::WindowSpec spec{std::string(kWelcomeLabel), "Welcome to Vesk", "index.html", 560, 480};
  auto made = app.create_window(spec);
  if (!made) return std::unexpected(made.error());
  return {};
}

bool open_welcome_if_needed(platform::App& app) {
  if (!app.window(kWelcomeLabel) && !needs_welcome(app.app_data_dir())) return false;
  return open_welcome_window(app).has_value();
}

void bring_forward(platform::App& app) {
  if (!open_welcome_if_needed(app)) show_panel(app);
}

}  // namespace vesk::shell
