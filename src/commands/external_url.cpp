#include "commands/external_url.h"

#include "auth/app_data_dir.h"

namespace vesk::commands {

void welcome_finish(const engine::AppHandle& app, const std::function<void()>& show_app) {
  // The agent's own data: private to the member, as the folder's other files are.
  if (auto dir = app.app_data_dir())
    if (auth::create_data_dir(*dir)) (void)auth::replace_file(*dir / "welcome-done", "1");
  if (show_app) show_app();
}

}  // namespace vesk::commands
