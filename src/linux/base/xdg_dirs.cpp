#include "linux/base/xdg_dirs.h"

#include <cstdlib>

namespace vesk::platform::linux_impl {

std::optional<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / fallback_under_home;
  return std::nullopt;
}

}  // namespace vesk::platform::linux_impl
