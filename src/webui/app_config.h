// The application's configuration, fixed at build time: identity, the one configured
// window (the panel), the security policy of the web views, the updater's key and the
// package record.
#pragma once

#include "base/platform_words.h"
#include "base/version.h"
#include "updater/semver.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::webui {

inline constexpr std::string_view kProductName = "Vesk";
inline constexpr std::string_view kVersion = kProductVersion;
inline constexpr std::string_view kIdentifier = "ai.vesk.desktop";

// Inline style attributes are allowed, inline scripts are not; the served pages add the
// embedded script's hash.
inline constexpr std::string_view kContentSecurityPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'";

struct WindowConfig {
  std::string label = "main";
  bool create_at_start = true;
  std::string url = "index.html";
  std::string title = "Vesk";
  std::int32_t width = 800;
  std::int32_t height = 600;
  bool resizable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool focus = true;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string minimum_system_version;
  // {"updater": {"pubkey": "..."}}, as JSON text.
  std::string plugins_json;
  std::string updater_pubkey;
  // The words the interface's texts use for this computer and the item's place.
  PlatformWords platform_words;
};

struct PackageInfo {
  std::string name;
  updater::SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// The updater's minisign public key as the build set it (empty when none was set).
std::string_view updater_pubkey();

// The panel "main" as configured.
WindowConfig panel_window_config();

AppConfig make_app_config();

// What a page reads as window.__VESK_CONFIG__ before its script runs: the platform words,
// as a script that defines the frozen object.
std::string page_config_script(const AppConfig& config);
[[nodiscard]] std::expected<PackageInfo, std::string> make_package_info();

}  // namespace vesk::webui
