#include "commands/external_url.h"

#include "auth/app_data_dir.h"

#include <fstream>

namespace vesk::commands {

void welcome_finish(const engine::AppHandle& app, const std::function<void()>& show_app) {
  if (auto dir = app.app_data_dir()) {
    if (auth::create_data_dir(*dir)) {
      std::ofstream marker(*dir / "welcome-done", std::ios::binary | std::ios::trunc);
      marker << "1";
    }
  }
  if (show_app) show_app();
}

}  // namespace vesk::commands
