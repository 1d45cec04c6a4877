#include "updater/install.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "platform/app.h"
#include "shell/shortcut.h"
#include "updater/bundle_install.h"
#include "updater/config.h"
#include "updater/update_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::updater {

namespace fs = std::filesystem;

namespace {

// This process's own arguments, as the system holds them.
std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  auto text = read_file("/proc/self/cmdline");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    out.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return out;
}

// Whether this process runs the executable at `path`: then a restart replaces it with the
// new bundle's, and the rollback watch has a process to guard.
bool runs_from(const fs::path& path) {
  struct stat self {};
  struct stat exe {};
  return ::stat("/proc/self/exe", &self) == 0 && ::stat(path.c_str(), &exe) == 0 && self.st_dev == exe.st_dev &&
         self.st_ino == exe.st_ino;
}

RollbackPlan rollback_plan(const platform::App& app, RelaunchMode mode, const std::string& version) {
  RollbackPlan plan;
  plan.arguments = relaunch_arguments(own_arguments());
  plan.marker = relaunch_marker_file(app);
  plan.marker_word = std::string(relaunch_mode_word(mode));
  plan.failed_note = failed_update_file(app);
  plan.version = version;
  plan.start_deadline = new_version_start_deadline();
  return plan;
}

}  // namespace

std::string_view relaunch_mode_word(RelaunchMode mode) { return mode == RelaunchMode::quiet ? "quiet" : "panel"; }

std::vector<std::string> relaunch_arguments(std::vector<std::string> args) {
  if (args.size() > 1) args.erase(std::remove(args.begin() + 1, args.end(), shell::kAutostartArg), args.end());
  return args;
}

std::expected<fs::path, std::string> check_update_location(const platform::App& app) {
  auto exe = app.executable_path();
  if (!exe || exe->empty()) return std::unexpected(std::string("no executable path"));
  auto in_bundle = bundle_of(*exe);
  if (!in_bundle) return std::unexpected(std::string("not in an app bundle"));
  const fs::path& bundle = *in_bundle;
  if (std::any_of(bundle.begin(), bundle.end(), [](const fs::path& c) { return c == "AppTranslocation"; }))
    return std::unexpected(std::string("translocated"));
  fs::path parent = bundle.parent_path();
  if (parent.empty() || parent == bundle) return std::unexpected(std::string("no parent folder"));
  if (::access(bundle.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return std::unexpected(std::string("not writable"));
  return bundle;
}

std::optional<fs::path> relaunch_marker_file(const platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(kRelaunchMarkerName);
}

void write_relaunch_marker(const platform::App& app, RelaunchMode mode, Instant now) {
  auto path = relaunch_marker_file(app);
  if (!path) return;
  std::string text = fmt::format("{} {}", relaunch_mode_word(mode), to_unix_millis(now));
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

async::awaitable<std::expected<void, std::string>> install_update_and_restart(platform::App& app, PendingSlot& slot,
                                                                              RelaunchMode mode, const Clock& clock) {
  // The update is consumed whatever follows.
  std::optional<PendingUpdate> pending = std::move(slot);
  slot.reset();
  if (!pending) co_return std::unexpected(std::string("no update held"));

  auto location = check_update_location(app);
  auto exe = app.executable_path();
  UpdateRecord record = pending->update_record;
  fs::path archive_path = pending->archive_path;
  std::optional<RollbackPlan> plan;
  if (location && runs_from(*exe)) plan = rollback_plan(app, mode, record.version);
  auto installed = co_await rt::run_blocking([&]() -> std::expected<KeptBundle, std::string> {
    if (!location) return std::unexpected(location.error());
    auto bytes = read_file(archive_path);
    if (!bytes) return std::unexpected(fmt::format("archive read: {}", bytes.error()));
    if (auto ok = check_update_signature(byte_view(*bytes), record); !ok)
      return std::unexpected(fmt::format("signature: {}", ok.error()));
    return install_bundle(*bytes, *location, exe->filename().string(), plan);
  });
  (void)::unlink(archive_path.c_str());

  if (installed) {
    logf("updater: {} installed, restarting", record.version);
    write_relaunch_marker(app, mode, clock.wall_now());
    install_step_reached("marked");
    auto restarted = app.restart(installed->executable);
    if (restarted) co_return std::expected<void, std::string>{};
    // The new executable cannot start: the previous bundle goes back, this process goes on.
    std::string error = fmt::format("restart: {}", restarted.error());
    if (auto back = restore_previous(*installed); !back) error += fmt::format(" ({})", back.error());
    installed = std::unexpected(std::move(error));
  }
  if (auto marker = relaunch_marker_file(app)) (void)::unlink(marker->c_str());
  co_return std::unexpected(std::move(installed.error()));
}

}  // namespace vesk::updater
