#include "webui/app_config.h"

#include <nlohmann/json.hpp>

#ifndef VESK_UPDATE_PUBKEY
#define VESK_UPDATE_PUBKEY ""
#endif

namespace vesk::webui {

std::string_view updater_pubkey() { return VESK_UPDATE_PUBKEY; }

WindowConfig panel_window_config() {
  WindowConfig panel;
  panel.label = "main";
  panel.create_at_start = true;
  panel.url = "index.html";
  panel.title = std::string(kProductName);
  panel.width = 360;
  panel.height = 540;
  panel.resizable = false;
  panel.transparent = true;
  panel.visible = false;
  panel.decorations = false;
  panel.always_on_top = true;
  panel.visible_on_all_workspaces = true;
  panel.skip_taskbar = true;
  panel.accept_first_mouse = true;
  return panel;
}

AppConfig make_app_config() {
  AppConfig config;
  config.identity = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier)};
  config.windows = {panel_window_config()};
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"};
  config.minimum_system_version = "10.13";
  config.updater_pubkey = std::string(updater_pubkey());
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["updater"] = {{"pubkey", config.updater_pubkey}};
  config.plugins_json = plugins.dump();
  config.platform_words = platform_words();
  return config;
}

std::string page_config_script(const AppConfig& config) {
  const PlatformWords& w = config.platform_words;
  nlohmann::ordered_json words = {{"device", w.device}, {"place", w.place}, {"corner", w.corner}};
  return "Object.defineProperty(window, \"__VESK_CONFIG__\", {value: Object.freeze(" + words.dump() +
         "), writable: false, configurable: false});";
}

std::expected<PackageInfo, std::string> make_package_info() {
  auto version = updater::parse_semver(kVersion);
  if (!version) return std::unexpected("not a semantic version: \"" + std::string(kVersion) + "\"");
  return PackageInfo{
      .name = std::string(kProductName),
      .version = *version,
      .authors = "Dornwell",
      .description = "Counts the working day for the Vesk service from the menu bar",
      .crate_name = "vesk-desktop",
  };
}

}  // namespace vesk::webui
