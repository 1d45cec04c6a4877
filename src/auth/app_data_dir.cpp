#include "auth/app_data_dir.h"

#include "base/atomic_file.h"
#include "base/uuid.h"

#include <system_error>

#include <fmt/format.h>

namespace vesk::auth {

std::expected<std::filesystem::path, std::string> data_file_path(const AppDataDir& dir, std::string_view name) {
  if (!dir) return std::unexpected(fmt::format("no app data dir: {}", dir.error()));
  return *dir / std::filesystem::path(std::string(name));
}

std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder) {
  return ensure_private_dir(folder);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(std::string("no random bytes for the temporary name"));
  auto written = write_file_atomic(target, temporary_sibling(target, *uuid), bytes);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace vesk::auth
