#include "base/atomic_file.h"

#include "base/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace vesk {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

std::unexpected<AtomicWriteError> fail(AtomicWriteError::Step step, int err) {
  return std::unexpected(AtomicWriteError{step, errno_text(err)});
}

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      // A regular file that accepts nothing would loop forever.
      err = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The 36-character lower-case hyphenated form new_uuid_v4 produces.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target, std::string_view tag) {
  std::filesystem::path tmp = target;
  if (!tag.empty()) {
    tmp += ".";
    tmp += std::string(tag);
  }
  tmp += ".tmp";
  return tmp;
}

std::size_t remove_stray_temporaries(const std::filesystem::path& dir, const std::vector<TemporaryOf>& targets) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::size_t removed = 0;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string_view n = name;
    if (!n.ends_with(".tmp")) continue;
    n.remove_suffix(4);
    bool ours = false;
    for (const auto& t : targets) {
      if (!n.starts_with(t.target)) continue;
      std::string_view rest = n.substr(t.target.size());
      if (t.tagged ? rest.size() == 37 && rest.front() == '.' && is_uuid_text(rest.substr(1)) : rest.empty())
        ours = true;
    }
    // Only regular files: a folder of that name is not something a writer made.
    std::error_code type_ec;
    if (!ours || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code rm_ec;
    if (std::filesystem::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(errno_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

namespace {

// A new file's permissions: made with `mode` under the umask, or set to exactly `kept`.
struct FileMode {
  mode_t mode = 0600;
  std::optional<mode_t> kept;
};

std::expected<void, AtomicWriteError> replace_file(const std::filesystem::path& target,
                                                   const std::filesystem::path& tmp, std::string_view bytes,
                                                   Durability durability, FileMode file_mode) {
  using Step = AtomicWriteError::Step;
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode.mode);
  } while (fd < 0 && errno == EINTR);
  // Nothing of ours exists yet when the open failed, so nothing is removed.
  if (fd < 0) return fail(Step::Create, errno);

  auto discard = [&](Step step, int err) {
    ::unlink(tmp.c_str());
    return fail(step, err);
  };

  int err = 0;
  if (file_mode.kept && ::fchmod(fd, *file_mode.kept) != 0) {
    err = errno;
    ::close(fd);
    return discard(Step::Create, err);
  }
  if (!write_all(fd, bytes, err)) {
    ::close(fd);
    return discard(Step::Write, err);
  }
  if (durability == Durability::flushed && fsync_retrying(fd) != 0) {
    err = errno;
    ::close(fd);
    return discard(Step::Sync, err);
  }
  // A delayed write error may only show up at close.
  if (::close(fd) != 0 && errno != EINTR) return discard(Step::Write, errno);

  if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(Step::Rename, errno);
  if (durability == Durability::unflushed) return {};

  // The new name is only durable once the folder itself is flushed.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd;
  do {
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return fail(Step::SyncDir, errno);
  if (fsync_retrying(dfd) != 0) {
    err = errno;
    ::close(dfd);
    return fail(Step::SyncDir, err);
  }
  ::close(dfd);
  return {};
}

}  // namespace

std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::filesystem::path& tmp, std::string_view bytes,
                                                        Durability durability) {
  return replace_file(target, tmp, bytes, durability, FileMode{});
}

std::expected<void, AtomicWriteError> write_member_file(const std::filesystem::path& target, std::string_view bytes) {
  using Step = AtomicWriteError::Step;
  // The file the links end at; a dangling link names the file to make.
  std::filesystem::path file = target;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return fail(Step::Create, ELOOP);
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(file, ec);
    if (ec) return fail(Step::Create, ec.value());
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  FileMode file_mode{.mode = 0644};
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) file_mode.kept = st.st_mode & 07777;
  const std::string tag = new_uuid_v4().value_or(std::to_string(::getpid()));
  return replace_file(file, temporary_sibling(file, tag), bytes, Durability::flushed, file_mode);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno_text(errno));

  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vesk
