#include "webui/app_context.h"

namespace vesk::webui {

std::expected<AppContext, std::string> build_context(EmbeddedAssetTable assets) {
  AppConfig config = make_app_config();
  auto package = make_package_info();
  if (!package) return std::unexpected(package.error());
  return AppContext{
      .config = std::move(config),
      .package = std::move(*package),
      .default_window_icon = default_window_icon(),
      .assets = std::move(assets),
      .permissions = make_permission_table(),
  };
}

std::expected<AppContext, std::string> build_context_thread_body(EmbeddedAssetTable assets) {
  return build_context(std::move(assets));
}

}  // namespace vesk::webui
