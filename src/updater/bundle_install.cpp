#include "updater/bundle_install.h"

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "updater/config.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace vesk::updater {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// The path's components with "." and empty ones dropped; nullopt for an absolute path or
// one with "..".
std::optional<Components> relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  Components out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool inside_bundle(const Components& c) { return !c.empty() && c.front() == kArchiveBundleName; }

// Whether the symbolic link at `entry` with `target` resolves inside the bundle, read
// lexically from the link's own folder.
bool link_stays_inside(const Components& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  Components at(entry.begin(), entry.end() - 1);
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (at.size() <= 1) return false;  // above the bundle folder
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return inside_bundle(at);
}

fs::path join(const fs::path& dest, const Components& c) {
  fs::path p = dest;
  for (const auto& part : c) p /= part;
  return p;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* e = archive_error_string(a);
  return fmt::format("archive: {}", e && *e ? e : "unreadable");
}

// Whether no folder on the way to `c` (nor `c` itself) is a symbolic link on disk, and `c`
// is a regular file: a hard link made through a link could reach a file outside.
bool plain_file_below(const fs::path& dest, const Components& c) {
  fs::path p = dest;
  for (std::size_t i = 0; i < c.size(); ++i) {
    p /= c[i];
    struct stat meta {};
    if (::lstat(p.c_str(), &meta) != 0) return false;
    if (i + 1 < c.size() ? !S_ISDIR(meta.st_mode) : !S_ISREG(meta.st_mode)) return false;
  }
  return true;
}

// The checks of one entry; on success its path and link target now point into `dest`.
std::expected<void, std::string> admit_entry(archive_entry* entry, const fs::path& dest) {
  const char* name = archive_entry_pathname(entry);
  auto path = relative_components(name ? name : "");
  if (!path) return std::unexpected(std::string("archive: an entry has an absolute path or \"..\""));
  if (!inside_bundle(*path))
    return std::unexpected(fmt::format("archive: an entry lies outside the one top-level {}", kArchiveBundleName));

  if (const char* hard = archive_entry_hardlink(entry)) {
    auto target = relative_components(hard);
    if (!target || !inside_bundle(*target) || !plain_file_below(dest, *target))
      return std::unexpected(std::string("archive: a hard link points outside the bundle"));
    archive_entry_set_hardlink(entry, join(dest, *target).c_str());
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: break;
      case AE_IFDIR: break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*path, target))
          return std::unexpected(std::string("archive: a symbolic link points outside the bundle"));
        break;
      }
      default: return std::unexpected(std::string("archive: an entry is a device, socket or pipe"));
    }
  }
  if (path->size() == 1 && archive_entry_filetype(entry) != AE_IFDIR)
    return std::unexpected(fmt::format("archive: {} is not a folder", kArchiveBundleName));
  archive_entry_set_pathname(entry, join(dest, *path).c_str());
  return {};
}

// Copies the entry's data, never past the size its header declared (which the limits
// counted).
std::expected<void, std::string> copy_data(archive* in, archive* out, la_int64_t declared) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = archive_read_data_block(in, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return std::unexpected(archive_text(in));
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(declared))
      return std::unexpected(std::string("archive: an entry holds more data than its header says"));
    if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return std::unexpected(archive_text(out));
  }
}

std::string mebibytes(std::uint64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

// Where the link `link` (relative to the bundle) really resolves: each component that is
// itself a link is replaced by its target, as the system walks a path. False when the walk
// leaves the bundle, meets an absolute target, or goes round too often.
bool resolves_inside(const fs::path& bundle, const Components& link) {
  constexpr int kMaxLinks = 40;
  auto target_of = [&](const Components& at) -> std::optional<std::string> {
    std::error_code ec;
    fs::path t = fs::read_symlink(join(bundle, at), ec);
    if (ec) return std::nullopt;
    return t.string();
  };
  auto parts_of = [](std::string_view text) {
    std::deque<std::string> out;
    while (!text.empty()) {
      auto slash = text.find('/');
      out.emplace_back(text.substr(0, slash));
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    return out;
  };
  auto first = target_of(link);
  if (!first || first->empty() || first->front() == '/') return false;
  Components at(link.begin(), link.end() - 1);
  std::deque<std::string> todo = parts_of(*first);
  int followed = 1;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    struct stat meta {};
    if (::lstat(join(bundle, at).c_str(), &meta) != 0 || !S_ISLNK(meta.st_mode)) continue;
    auto next = target_of(at);
    if (!next || next->empty() || next->front() == '/' || ++followed > kMaxLinks) return false;
    at.pop_back();
    auto more = parts_of(*next);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return true;
}

std::string install_errno_text() { return std::strerror(errno); }

}  // namespace

std::expected<void, std::string> unpack_update_archive(std::string_view bytes, const fs::path& dest,
                                                       const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("archive: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Absolute paths are written on purpose (into `dest`, after the checks above), so that
  // the unpack never depends on the working folder.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_text(in.get()));
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  bool wrote_a_file = false;
  // Every path the unpack makes, the folders on each entry's way included: libarchive makes
  // those it is not given, each an inode of its own.
  std::set<std::string> made;
  auto too_many = [&] {
    return std::unexpected(
        fmt::format("archive: more than {} entries, far more than a bundle holds", limits.max_entries));
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(archive_text(in.get()));
    if (++entries > limits.max_entries) return too_many();
    const char* entry_name = archive_entry_pathname(entry);
    if (auto parts = relative_components(entry_name ? entry_name : "")) {
      if (parts->size() > limits.max_depth + 1)
        return std::unexpected(fmt::format(
            "archive: an entry lies more than {} folders deep, far more than a bundle holds", limits.max_depth));
      std::string at;
      for (const auto& part : *parts) {
        at += at.empty() ? part : "/" + part;
        made.insert(at);
      }
      if (made.size() > limits.max_entries) return too_many();
    }
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_bytes - total)
      return std::unexpected(fmt::format("archive: it unpacks to more than {}, far more than a bundle holds",
                                         mebibytes(limits.max_bytes)));
    total += static_cast<std::uint64_t>(size);
    if (auto ok = admit_entry(entry, dest); !ok) return ok;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
    if (size > 0)
      if (auto ok = copy_data(in.get(), out.get(), size); !ok) return ok;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
    if (!wrote_a_file && archive_entry_filetype(entry) == AE_IFREG) {
      wrote_a_file = true;
      install_step_reached("unpacking");
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
  const fs::path bundle = dest / std::string(kArchiveBundleName);
  if (fs::is_directory(fs::symlink_status(bundle)))
    if (auto ok = check_unpacked_links(bundle); !ok) return ok;
  return {};
}

std::expected<void, std::string> check_unpacked_links(const fs::path& bundle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat meta {};
    if (::lstat(it->path().c_str(), &meta) != 0 || !S_ISLNK(meta.st_mode)) continue;
    Components link;
    for (const auto& part : it->path().lexically_relative(bundle)) link.push_back(part.string());
    if (link.empty() || !resolves_inside(bundle, link))
      return std::unexpected(std::string("archive: a symbolic link points outside the bundle"));
  }
  if (ec) return std::unexpected(fmt::format("archive: {}", ec.message()));
  return {};
}

std::expected<KeptBundle, std::string> install_bundle(std::string_view archive, const fs::path& bundle,
                                                      std::string_view executable_name,
                                                      const std::optional<RollbackPlan>& plan) {
  std::error_code ec;
  // Without links in the path, the unpack's link checks see only the archive's own.
  fs::path target = fs::canonical(bundle, ec);
  if (ec) return std::unexpected(fmt::format("bundle: {}", ec.message()));
  fs::path parent = target.parent_path();

  std::string tmpl = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(fmt::format("staging folder: {}", install_errno_text()));
  const fs::path staging = tmpl;
  // Held until the record is written, so that a start of another copy beside this one
  // leaves the folder alone meanwhile.
  UniqueFd staging_lock(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (staging_lock.valid()) (void)::flock(staging_lock.get(), LOCK_EX);
  install_step_reached("staging");
  auto fail = [&](std::string error) -> std::expected<KeptBundle, std::string> {
    remove_staged_tree(staging);
    return std::unexpected(std::move(error));
  };

  if (auto unpacked = unpack_update_archive(archive, staging); !unpacked) return fail(unpacked.error());
  const fs::path fresh = staging / std::string(kArchiveBundleName);
  const fs::path fresh_exec = fresh / "Contents" / "MacOS" / std::string(executable_name);
  struct stat meta {};
  if (::lstat(fresh_exec.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode) || ::access(fresh_exec.c_str(), X_OK) != 0)
    return fail(fmt::format("archive: the bundle holds no executable Contents/MacOS/{}", executable_name));
  install_step_reached("unpacked");

  // The new files reach the disk before any rename can name them.
  {
    UniqueFd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::syncfs(dir.get()) != 0) return fail(fmt::format("staging folder: {}", install_errno_text()));
  }
  install_step_reached("flushed");

  auto previous = folder_id(target);
  auto installed = folder_id(fresh);
  if (!previous || !installed) return fail(fmt::format("bundle: {}", install_errno_text()));
  const fs::path record = staging / std::string(kKeptRecordName);
  KeptRecord kept{*previous, *installed, ::getpid(), current_boot_id()};
  if (auto written = write_file_atomic(record, temporary_sibling(record), kept_record_text(kept)); !written)
    return fail(fmt::format("staging folder: {}", written.error().message));
  install_step_reached("recorded");

  if (plan) {
    WatchedSwap swap{target, staging, std::string(executable_name), *previous, *installed};
    if (auto armed = arm_rollback_watch(swap, *plan); !armed) return fail(armed.error());
    install_step_reached("watched");
  }

  const fs::path aside = staging / std::string(kAsideName);
  if (int e = exchange_folders(fresh.c_str(), target.c_str(), aside.c_str(), exchange_refused(),
                               [] { install_step_reached("renamed-aside"); });
      e != 0) {
    // The previous bundle is where it was unless both renames and the way back failed.
    if (folder_id(target) == previous) return fail(fmt::format("bundle: {}", std::strerror(e)));
    return std::unexpected(fmt::format("bundle: {}; the old bundle stays at {}", std::strerror(e), aside.string()));
  }
  install_step_reached("exchanged");
  flush_folder(parent.c_str());
  flush_folder(staging.c_str());
  install_step_reached("swapped");
  return KeptBundle{target, target / "Contents" / "MacOS" / std::string(executable_name), staging};
}

}  // namespace vesk::updater
