#include "login_item/login_item.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vesk::login_item {
namespace {

using platform::kAppServiceEnabled;
using platform::kAppServiceRequiresApproval;

constexpr std::string_view kMarkerName = "autostart-initialized";

platform::NoAppService& no_app_service() {
  static platform::NoAppService none;
  return none;
}

platform::LaunchAgent& registered_agent(platform::App& app) {
  // Held by the app's state registry for the process's life.
  auto agent = app.state<platform::LaunchAgent>();
  if (!agent) {
    std::fputs("the start-at-login plug-in is not registered\n", stderr);
    std::abort();
  }
  return *agent;
}

LoginItems app_items(platform::App& app) { return {no_app_service(), registered_agent(app)}; }

}  // namespace

bool login_item_service_available() { return no_app_service().available(); }
std::int32_t login_item_status() { return no_app_service().status(); }
LoginItemResult login_item_register(bool enable) { return no_app_service().register_app(enable); }

LoginItemResult set_login_item(const LoginItems& items) {
  if (items.service.available()) {
    LoginItemResult registered;
    if (items.service.status() == kAppServiceEnabled || (registered = items.service.register_app(true))) {
      (void)items.agent.disable();
      return {};
    }
    std::int32_t status = items.service.status();
    logf("login item: SMAppService register failed (status {}): {}", status, registered.error());
    // Waiting for the member's approval: a second way of starting would only compete.
    if (status == kAppServiceRequiresApproval) return std::unexpected(registered.error());
  }
  return items.agent.enable();
}

std::expected<bool, std::string> login_item_enabled(const LoginItems& items) {
  if (items.service.available() && items.service.status() == kAppServiceEnabled) return true;
  return items.agent.is_enabled();
}

LoginItemResult login_item_switch_off(const LoginItems& items) {
  LoginItemResult result;
  if (items.service.available() && items.service.status() == kAppServiceEnabled)
    result = items.service.register_app(false);
  if (auto disabled = items.agent.disable(); !disabled) return disabled;
  return result;
}

void migrate_login_item(const LoginItems& items) {
  if (!items.service.available()) return;
  auto agent_on = items.agent.is_enabled();
  if (!agent_on || !*agent_on) return;
  if (items.service.status() == kAppServiceEnabled) {
    (void)items.agent.disable();
    return;
  }
  if (auto registered = items.service.register_app(true); !registered) {
    logf("login item: SMAppService migration failed (status {}), keeping the LaunchAgent: {}", items.service.status(),
         registered.error());
    return;
  }
  (void)items.agent.disable();
}

void initialize_autostart(const LoginItems& items, const auth::AppDataDir& data_dir) {
  if (!data_dir) return;
  std::filesystem::path marker = *data_dir / kMarkerName;
  std::error_code ec;
  auto status = std::filesystem::symlink_status(marker, ec);
  // A marker that cannot be looked at may well be there: the member's choice goes first.
  if (ec && ec != std::errc::no_such_file_or_directory) return;
  if (std::filesystem::exists(status)) return;
  (void)set_login_item(items);
  (void)auth::create_data_dir(*data_dir);
  (void)auth::replace_file(marker, "1");
}

LoginItemResult set_login_item(platform::App& app) { return set_login_item(app_items(app)); }
std::expected<bool, std::string> login_item_enabled(platform::App& app) { return login_item_enabled(app_items(app)); }
LoginItemResult login_item_switch_off(platform::App& app) { return login_item_switch_off(app_items(app)); }
void migrate_login_item(platform::App& app) { migrate_login_item(app_items(app)); }
void initialize_autostart(platform::App& app) { initialize_autostart(app_items(app), app.app_data_dir()); }

}  // namespace vesk::login_item
