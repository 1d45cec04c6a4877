// Starting the app at login: switching it on, asking whether it is on, switching it off,
// moving a launch-agent item to the app service, and switching it on at the very first run.
#pragma once

#include "auth/app_data_dir.h"
#include "platform/app.h"
#include "platform/login_item.h"

#include <cstdint>
#include <expected>
#include <string>

namespace vesk::login_item {

using platform::LoginItemResult;

// The two ways an app starts at login.
struct LoginItems {
  platform::AppService& service;
  platform::LaunchAgent& agent;
};

// This desktop has no app service: false, -1, and "SMAppService is not available".
bool login_item_service_available();
std::int32_t login_item_status();
[[nodiscard]] LoginItemResult login_item_register(bool enable);

// Switches start at login on: the app service when it can be had, else the launch agent.
[[nodiscard]] LoginItemResult set_login_item(const LoginItems& items);
[[nodiscard]] std::expected<bool, std::string> login_item_enabled(const LoginItems& items);
// Unregisters an enabled app service, then disables the launch agent in every case; the
// agent's error wins over the service's.
[[nodiscard]] LoginItemResult login_item_switch_off(const LoginItems& items);
// Moves an enabled launch agent over to the app service; a failed move is logged and the
// agent stays.
void migrate_login_item(const LoginItems& items);
// On the first run (no "autostart-initialized" in `data_dir`) switches start at login on
// and writes the marker; later runs leave the member's choice alone. Failures are ignored.
void initialize_autostart(const LoginItems& items, const auth::AppDataDir& data_dir);

// The same for the running app: the launch agent the shell registered as app state (its
// absence is a programming error that ends the program) and no app service.
[[nodiscard]] LoginItemResult set_login_item(platform::App& app);
[[nodiscard]] std::expected<bool, std::string> login_item_enabled(platform::App& app);
[[nodiscard]] LoginItemResult login_item_switch_off(platform::App& app);
void migrate_login_item(platform::App& app);
void initialize_autostart(platform::App& app);

}  // namespace vesk::login_item
