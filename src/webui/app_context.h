// The generated application context: configuration, package record, default window icon,
// embedded asset table and permission table, built once before the event loop starts.
#pragma once

#include "webui/app_config.h"
#include "webui/asset_table.h"
#include "webui/permission_table.h"
#include "webui/window_icon.h"

#include <expected>
#include <string>

namespace vesk::webui {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  EmbeddedAssetTable assets;
  PermissionTable permissions;
};

[[nodiscard]] std::expected<AppContext, std::string> build_context(EmbeddedAssetTable assets);

// The body of the context thread: `build_context`, whose result the waiting thread takes.
[[nodiscard]] std::expected<AppContext, std::string> build_context_thread_body(EmbeddedAssetTable assets);

// The product's asset table, generated from the interface's dist folder (only in builds
// that have one).
EmbeddedAssetTable embedded_asset_table();

}  // namespace vesk::webui
