#include "updater/kept_bundle.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "updater/bundle_install.h"
#include "updater/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace vesk::updater {

namespace fs = std::filesystem;

namespace {

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 6) return false;
  for (char c : name.substr(kStagingPrefix.size()))
    if (!(std::isalnum(static_cast<unsigned char>(c)))) return false;
  return true;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<FolderId> parse_id(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  FolderId id;
  if (!parse_number(text.substr(0, colon), id.dev) || !parse_number(text.substr(colon + 1), id.ino))
    return std::nullopt;
  return id;
}

// The record of `staging`, opened and locked against the other readers (a later start, the
// rollback watch); nullopt when there is none, or it went while this one waited.
struct LockedRecord {
  UniqueFd fd;
  KeptRecord record;
};

std::optional<LockedRecord> lock_record(const fs::path& staging) {
  const fs::path path = staging / std::string(kKeptRecordName);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::nullopt;
  struct stat held {};
  struct stat now {};
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
      held.st_dev != now.st_dev)
    return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 4096) return std::nullopt;
  }
  auto record = parse_kept_record(text);
  if (!record) return std::nullopt;
  return LockedRecord{std::move(fd), std::move(*record)};
}

// Where the staging folder keeps the bundle `id`: under the staged name, or aside.
std::optional<fs::path> locate(const fs::path& staging, const FolderId& id) {
  for (std::string_view name : {kArchiveBundleName, kAsideName}) {
    fs::path candidate = staging / std::string(name);
    if (folder_id(candidate) == id) return candidate;
  }
  return std::nullopt;
}

// The record goes first, so that a cut in the middle leaves a plain leftover.
void drop_staging(const fs::path& staging) {
  (void)::unlink((staging / std::string(kKeptRecordName)).c_str());
  flush_folder(staging.c_str());
  remove_staged_tree(staging);
}

std::string errno_text(int e) { return std::strerror(e); }

// Whether an install holds `staging` right now (install_bundle locks it until its record
// is written).
bool install_under_way(const fs::path& staging) {
  UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK;
  }
  return false;
}

// Whether one of the record's bundles stands at another entry of the bundle's folder: the
// staging folder is then another installed copy's, and its previous bundle that copy's way
// back.
bool kept_for_another(const KeptRecord& record, const fs::path& bundle) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(bundle.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path path = it->path();
    if (path.filename() == bundle.filename() || is_staging_name(path.filename().string())) continue;
    auto id = folder_id(path);
    if (id && (*id == record.installed || *id == record.previous)) return true;
  }
  return false;
}

void settle_staging(const fs::path& staging, const fs::path& bundle, const fs::path& executable_name,
                    StartSettlement& out) {
  if (install_under_way(staging)) return;
  auto locked = lock_record(staging);
  if (!locked) {
    // An install that died before its record: nothing in it is anyone's bundle.
    remove_staged_tree(staging);
    return;
  }
  const KeptRecord& record = locked->record;
  const auto standing = folder_id(bundle);
  if (standing != record.installed && standing != record.previous && kept_for_another(record, bundle)) return;
  const fs::path executable = bundle / "Contents" / "MacOS" / executable_name;

  if (!standing) {
    // Two renames cut in between: the bundle's place is empty. The previous bundle comes
    // back, or the new one when the previous is gone.
    auto whole = locate(staging, record.previous);
    if (!whole) whole = locate(staging, record.installed);
    if (!whole) return;
    if (::rename(whole->c_str(), bundle.c_str()) != 0) {
      logf("updater: the bundle is missing and cannot be put back ({})", errno_text(errno));
      return;
    }
    flush_folder(bundle.parent_path().c_str());
    logf("updater: the bundle was missing, put back from {}", staging.filename().string());
    drop_staging(staging);
    out.restart_into = executable;
    return;
  }

  if (*standing == record.installed) {
    if (record.pid == ::getpid() && record.boot_id == current_boot_id()) {
      out.unconfirmed = staging;
      install_step_reached("settled");
      return;
    }
    // An earlier start of the new bundle ended before its setup did.
    auto previous = locate(staging, record.previous);
    if (!previous) {
      drop_staging(staging);
      return;
    }
    const fs::path undone = staging / std::string(kUndoneName);
    if (int e = exchange_folders(previous->c_str(), bundle.c_str(), undone.c_str(), exchange_refused()); e != 0) {
      logf("updater: cannot put the previous bundle back ({})", errno_text(e));
      return;
    }
    flush_folder(bundle.parent_path().c_str());
    logf("updater: the new version never finished starting; the previous one is back");
    drop_staging(staging);
    out.restart_into = executable;
    return;
  }

  // The previous bundle stands (the exchange never happened, or was undone), or another.
  drop_staging(staging);
}

}  // namespace

std::optional<FolderId> folder_id(const fs::path& path) {
  struct stat meta {};
  if (::lstat(path.c_str(), &meta) != 0) return std::nullopt;
  return FolderId{meta.st_dev, meta.st_ino};
}

std::string kept_record_text(const KeptRecord& r) {
  return fmt::format("previous {}:{}\ninstalled {}:{}\npid {}\nboot {}\n", r.previous.dev, r.previous.ino,
                     r.installed.dev, r.installed.ino, r.pid, r.boot_id);
}

std::optional<KeptRecord> parse_kept_record(std::string_view text) {
  std::vector<std::string_view> values;
  for (std::string_view key : {"previous ", "installed ", "pid ", "boot "}) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, nl);
    if (!line.starts_with(key)) return std::nullopt;
    values.push_back(line.substr(key.size()));
    text.remove_prefix(nl + 1);
  }
  if (!text.empty()) return std::nullopt;
  KeptRecord r;
  auto previous = parse_id(values[0]);
  auto installed = parse_id(values[1]);
  if (!previous || !installed || !parse_number(values[2], r.pid) || values[3].empty()) return std::nullopt;
  r.previous = *previous;
  r.installed = *installed;
  r.boot_id = std::string(values[3]);
  return r;
}

std::string current_boot_id() {
  auto text = read_file("/proc/sys/kernel/random/boot_id");
  if (!text) return {};
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *text;
}

int exchange_folders(const char* a, const char* b, const char* aside, bool refused, void (*between)()) {
  struct stat meta {};
  if (::lstat(b, &meta) != 0) {
    if (errno != ENOENT) return errno;
    return ::rename(a, b) == 0 ? 0 : errno;
  }
  if (!refused) {
    if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
  if (::rename(b, aside) != 0) return errno;
  if (between) between();
  if (::rename(a, b) != 0) {
    int e = errno;
    (void)::rename(aside, b);
    return e;
  }
  return 0;
}

void flush_folder(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app" ||
      bundle.filename() == ".app")
    return std::nullopt;
  return bundle;
}

std::expected<void, std::string> restore_previous(const KeptBundle& kept) {
  auto locked = lock_record(kept.staging);
  if (!locked) return std::unexpected(std::string("the record of the previous bundle is gone"));
  auto previous = locate(kept.staging, locked->record.previous);
  if (!previous) return std::unexpected(std::string("the previous bundle is gone"));
  const fs::path undone = kept.staging / std::string(kUndoneName);
  if (int e = exchange_folders(previous->c_str(), kept.bundle.c_str(), undone.c_str(), exchange_refused()); e != 0)
    return std::unexpected(fmt::format("the previous bundle stays at {}: {}", previous->string(), errno_text(e)));
  flush_folder(kept.bundle.parent_path().c_str());
  drop_staging(kept.staging);
  return {};
}

StartSettlement settle_update_at_start(const fs::path& executable) {
  StartSettlement out;
  auto bundle = bundle_of(executable);
  if (!bundle) return out;
  const fs::path parent = bundle->parent_path();
  std::vector<fs::path> ours;
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    struct stat meta {};
    if (!is_staging_name(path.filename().string()) || ::lstat(path.c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode) ||
        meta.st_uid != ::geteuid())
      continue;
    ours.push_back(path);
  }
  for (const auto& staging : ours) settle_staging(staging, *bundle, executable.filename(), out);
  return out;
}

void confirm_update(const fs::path& staging) {
  auto locked = lock_record(staging);
  (void)::unlink((staging / std::string(kKeptRecordName)).c_str());
  flush_folder(staging.c_str());
  install_step_reached("confirming");
  remove_staged_tree(staging);
  install_step_reached("confirmed");
}

void remove_staged_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ec) return;
  // Folders that deny writing or listing keep their entries: open them to ourselves first.
  std::vector<fs::path> folders{dir};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    (void)::chmod(folder.c_str(), 0700);
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      struct stat meta {};
      if (::lstat(it->path().c_str(), &meta) == 0 && S_ISDIR(meta.st_mode)) folders.push_back(it->path());
    }
    ec.clear();
  }
  fs::remove_all(dir, ec);
}

}  // namespace vesk::updater
