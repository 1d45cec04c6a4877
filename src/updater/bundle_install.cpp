#include "updater/bundle_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// The checks of one entry; on success its path and link target now point into `dest`.
std::expected<void, std::string> admit_entry(archive_entry* entry, const fs::path& dest) {
  const char* name = archive_entry_pathname(entry);
  auto path = relative_components(name ? name : "");
  if (!path) return std::unexpected(std::string("archive: an entry has an absolute path or \"..\""));
  if (!inside_bundle(*path))
    return std::unexpected(fmt::format("archive: an entry lies outside the one top-level {}", kArchiveBundleName));

  if (const char* hard = archive_entry_hardlink(entry)) {
    auto target = relative_components(hard);
    if (!target || !inside_bundle(*target)) return std::unexpected(std::string("archive: a hard link points outside the bundle"));
    archive_entry_set_hardlink(entry, join(dest, *target).c_str());
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        break;
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*path, target))
          return std::unexpected(std::string("archive: a symbolic link points outside the bundle"));
        break;
      }
      default:
        return std::unexpected(std::string("archive: an entry is a device, socket or pipe"));
    }
  }
  if (path->size() == 1 && archive_entry_filetype(entry) != AE_IFDIR)
    return std::unexpected(fmt::format("archive: {} is not a folder", kArchiveBundleName));
  archive_entry_set_pathname(entry, join(dest, *path).c_str());
  return {};
}

std::expected<void, std::string> copy_data(archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = archive_read_data_block(in, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return std::unexpected(archive_text(in));
    if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return std::unexpected(archive_text(out));
  }
}

std::string errno_text() { return std::strerror(errno); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

std::expected<void, std::string> unpack_update_archive(std::string_view bytes, const fs::path& dest) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("archive: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Absolute paths are written on purpose (into `dest`, after the checks above), so that
  // the unpack never depends on the working folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_text(in.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(archive_text(in.get()));
    if (auto ok = admit_entry(entry, dest); !ok) return ok;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
    if (archive_entry_size(entry) > 0)
      if (auto ok = copy_data(in.get(), out.get()); !ok) return ok;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(archive_text(out.get()));
  return {};
}

std::expected<fs::path, std::string> install_bundle(std::string_view archive, const fs::path& bundle,
                                                    std::string_view executable_name) {
  std::error_code ec;
  // Without links in the path, the unpack's link checks see only the archive's own.
  fs::path target = fs::canonical(bundle, ec);
  if (ec) return std::unexpected(fmt::format("bundle: {}", ec.message()));
  fs::path parent = target.parent_path();

  std::string tmpl = (parent / ".vesk-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(fmt::format("staging folder: {}", errno_text()));
  const fs::path staging = tmpl;

  if (auto unpacked = unpack_update_archive(archive, staging); !unpacked) {
    remove_quietly(staging);
    return std::unexpected(unpacked.error());
  }
  const fs::path fresh = staging / std::string(kArchiveBundleName);
  const fs::path fresh_exec = fresh / "Contents" / "MacOS" / std::string(executable_name);
  struct stat meta {};
  if (::lstat(fresh_exec.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode) || ::access(fresh_exec.c_str(), X_OK) != 0) {
    remove_quietly(staging);
    return std::unexpected(fmt::format("archive: the bundle holds no executable Contents/MacOS/{}", executable_name));
  }

  // Swap: the old bundle steps aside into the staging folder, the new one takes its place.
  const fs::path previous = staging / "previous.app";
  if (::rename(target.c_str(), previous.c_str()) != 0) {
    std::string e = errno_text();
    remove_quietly(staging);
    return std::unexpected(fmt::format("bundle: {}", e));
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    std::string e = errno_text();
    if (::rename(previous.c_str(), target.c_str()) != 0)
      return std::unexpected(fmt::format("bundle: {}; the old bundle stays at {}", e, previous.string()));
    remove_quietly(staging);
    return std::unexpected(fmt::format("bundle: {}", e));
  }
  // The running process keeps its open files; the old bundle's folder entries can go.
  remove_quietly(staging);
  return target / "Contents" / "MacOS" / std::string(executable_name);
}

}  // namespace vesk::updater
