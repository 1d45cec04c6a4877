#include "webui/app_config.h"

#include <nlohmann/json.hpp>

#include <charconv>

#ifndef VESK_UPDATE_PUBKEY
#define VESK_UPDATE_PUBKEY ""
#endif

namespace vesk::webui {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
    return std::unexpected("not a semantic version: \"" + std::string(whole) + "\"");
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (!valid_identifiers(version.pre)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
    auto number = parse_number(rest.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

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
  return config;
}

std::expected<PackageInfo, std::string> make_package_info() {
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected(version.error());
  return PackageInfo{
      .name = std::string(kProductName),
      .version = *version,
      .authors = "Dornwell",
      .description = "Counts the working day for the Vesk service from the menu bar",
      .crate_name = "vesk-desktop",
  };
}

}  // namespace vesk::webui
