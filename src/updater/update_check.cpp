#include "updater/update_check.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "platform/app.h"
#include "updater/config.h"
#include "updater/minisign.h"
#include "updater/semver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vesk::updater {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> update_cache_dir(const platform::App& app) {
  auto cache = app.app_cache_dir();
  if (!cache) return std::unexpected(fmt::format("no cache dir: {}", cache.error()));
  return *cache / "updates";
}

std::optional<fs::path> failed_update_file(const platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(kFailedUpdateName);
}

void clear_update_cache(const platform::App& app, const std::optional<fs::path>& keep) {
  auto dir = update_cache_dir(app);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    fs::path path = *dir / entry.path().filename();
    if (keep && path == *keep) continue;
    // A folder or a vanished file is left alone.
    (void)::unlink(path.c_str());
  }
}

std::expected<void, std::string> check_update_signature(std::span<const std::uint8_t> bytes,
                                                        const UpdateRecord& record) {
  auto key = decode_minisign_key(updater_public_key());
  if (!key) return std::unexpected(key.error());
  auto sig = decode_minisign_signature(record.signature);
  if (!sig) return std::unexpected(sig.error());
  if (auto verified = verify_minisign(*key, *sig, bytes); !verified) return verified;
  // The signed comment names the archive, so its version: without that, an older signed
  // archive could be offered under a newer version number.
  auto file = trusted_comment_file(sig->trusted_comment);
  if (!file) return std::unexpected(std::string("the signature's trusted comment names no archive"));
  if (*file != archive_file_name(record.version))
    return std::unexpected(std::string("the signature was made for another archive"));
  return {};
}

bool verify_update_signature(const std::optional<std::string>& bytes, const UpdateRecord& record) {
  return bytes && check_update_signature(byte_view(*bytes), record).has_value();
}

namespace {

std::string errno_text() { return std::strerror(errno); }

// Creates or truncates `path` and writes `bytes` whole.
std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = errno_text();
      ::close(fd);
      return std::unexpected(e);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(errno_text());
  return {};
}

std::optional<std::string> read_whole(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

async::awaitable<std::expected<void, std::string>> check_and_download_update(const platform::App& app,
                                                                             PendingSlot& slot) {
  // The check, with exactly one endpoint and the long time-out.
  auto offered = co_await rt::run_blocking([] { return fetch_update_manifest(engine::kAppVersion); });
  if (!offered) co_return std::unexpected(std::move(offered.error()));

  // Nothing newer: forget what was pending and empty the folder.
  if (!*offered) {
    slot.reset();
    clear_update_cache(app, std::nullopt);
    co_return std::expected<void, std::string>{};
  }
  UpdateRecord record = std::move(**offered);

  // A version that failed to start here is offered again: as if none were, until a newer one.
  if (auto note = failed_update_file(app)) {
    if (auto failed = read_file(*note); failed && parse_semver(*failed) && !is_newer_version(record.version, *failed)) {
      logf("updater: {} did not start here before; waiting for a newer version", record.version);
      slot.reset();
      clear_update_cache(app, std::nullopt);
      co_return std::expected<void, std::string>{};
    }
  }

  // The same version, its file still there: nothing to do.
  struct stat meta {};
  if (slot && slot->update_record.version == record.version && ::stat(slot->archive_path.c_str(), &meta) == 0)
    co_return std::expected<void, std::string>{};

  auto dir = update_cache_dir(app);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  if (auto made = engine::ensure_private_dir(*dir); !made) co_return std::unexpected(made.error());
  const fs::path path = *dir / archive_file_name(record.version);

  // A verified file of this version is kept; anything else is fetched again.
  if (!verify_update_signature(read_whole(path), record)) {
    auto bytes = co_await rt::run_blocking([&record] { return download_archive(record); });
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (auto ok = check_update_signature(byte_view(*bytes), record); !ok)
      co_return std::unexpected(std::move(ok.error()));
    fs::path partial = path;
    partial.replace_extension("partial");
    if (auto written = write_whole(partial, *bytes); !written) co_return std::unexpected(std::move(written.error()));
    if (::rename(partial.c_str(), path.c_str()) != 0) co_return std::unexpected(errno_text());
  }

  clear_update_cache(app, path);
  logf("updater: {} ready", record.version);
  slot = PendingUpdate{std::move(record), path};
  co_return std::expected<void, std::string>{};
}

}  // namespace vesk::updater
