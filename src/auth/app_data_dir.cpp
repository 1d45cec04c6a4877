#include "auth/app_data_dir.h"

#include "base/atomic_file.h"
#include "base/uuid.h"

#include <atomic>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk::auth {

std::expected<std::filesystem::path, std::string> data_file_path(const AppDataDir& dir,
                                                                 std::string_view name) {
  if (!dir) return std::unexpected(fmt::format("no app data dir: {}", dir.error()));
  return *dir / std::filesystem::path(std::string(name));
}

std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  bool made = std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (made) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view bytes) {
  std::string tag;
  if (auto uuid = new_uuid_v4()) {
    tag = *uuid;
  } else {
    // The name only has to differ from a concurrent writer's.
    static std::atomic<unsigned> counter{0};
    tag = fmt::format("{}-{}", ::getpid(), counter.fetch_add(1));
  }
  std::filesystem::path tmp = target;
  tmp += fmt::format(".{}.tmp", tag);
  auto written = write_file_atomic(target, tmp, bytes);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace vesk::auth
