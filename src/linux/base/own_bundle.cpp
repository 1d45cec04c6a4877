#include "linux/base/own_bundle.h"

#include "notify/notice.h"

#include <system_error>

namespace vesk::platform::linux_impl {

std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("executable path: " + ec.message());
  return path;
}

std::optional<std::filesystem::path> bundle_resources() {
  auto executable = own_executable();
  if (!executable || !notify::in_app_bundle(*executable)) return std::nullopt;
  return notify::main_bundle_path(*executable) / "Contents" / "Resources";
}

}  // namespace vesk::platform::linux_impl
