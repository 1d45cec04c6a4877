#include "updater/rollback_watch.h"

#include "base/scheduling.h"
#include "updater/bundle_install.h"
#include "updater/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vesk::updater {

namespace fs = std::filesystem;

namespace {

// Everything the watch needs, prepared before the fork: after it, in a child of a process
// with many threads, only system calls are safe.
struct WatchPaths {
  std::string bundle;
  std::string parent;
  std::string staging;
  std::string record;
  std::string staged;
  std::string aside;
  std::string undone;
  std::string executable;
  std::string marker;
  std::string marker_word;
  std::string failed_note;
  std::string version;
  std::string late_line;
  timespec deadline{};
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  FolderId previous;
  FolderId installed;
  bool refused = false;
};

// How often the watch looks whether the record is gone; the process's end wakes it at once.
constexpr int kLookMs = 200;

bool is(const struct stat& meta, const FolderId& id) { return meta.st_dev == id.dev && meta.st_ino == id.ino; }

void unblock_signals() {
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_whole(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

bool passed(const timespec& deadline) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

void write_marker(const WatchPaths& w) {
  if (w.marker.empty()) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long ms =
      static_cast<unsigned long long>(now.tv_sec) * 1000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + ms % 10);
    ms /= 10;
  } while (ms != 0 && n < sizeof digits);
  char text[64];
  std::size_t used = 0;
  for (char c : w.marker_word)
    if (used < 32) text[used++] = c;
  text[used++] = ' ';
  while (n > 0) text[used++] = digits[--n];
  write_whole(w.marker, std::string_view(text, used));
}

// The record, opened and locked against a confirmation; the watch ends when it is gone (the
// new bundle was confirmed).
int lock_record_or_end(const WatchPaths& w) {
  int fd = ::open(w.record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) ::_exit(0);
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) ::_exit(1);
  struct stat held {};
  struct stat now {};
  if (::fstat(fd, &held) != 0 || ::lstat(w.record.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
      held.st_dev != now.st_dev)
    ::_exit(0);
  return fd;
}

[[noreturn]] void watch(const WatchPaths& w, int pidfd) {
  int fd = -1;
  for (;;) {
    pollfd ended{pidfd, POLLIN, 0};
    int r = ::poll(&ended, 1, kLookMs);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) ::_exit(1);
    if (::faccessat(AT_FDCWD, w.record.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ::_exit(0);
    if (passed(w.deadline)) {
      // A start that hangs before its setup ends is as good as none. Locked first, so that
      // no confirmation comes in between the look and the kill.
      fd = lock_record_or_end(w);
      (void)!::write(2, w.late_line.data(), w.late_line.size());
      (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
      pollfd gone{pidfd, POLLIN, 0};
      while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {}
      break;
    }
  }
  // The process ended. Unless its new bundle was confirmed meanwhile, the previous one
  // comes back and starts.
  if (fd < 0) fd = lock_record_or_end(w);
  struct stat standing {};
  const bool present = ::lstat(w.bundle.c_str(), &standing) == 0;
  // The previous bundle stands: the exchange never happened.
  if (present && !is(standing, w.installed)) ::_exit(0);
  const char* previous = nullptr;
  struct stat meta {};
  if (::lstat(w.staged.c_str(), &meta) == 0 && is(meta, w.previous))
    previous = w.staged.c_str();
  else if (::lstat(w.aside.c_str(), &meta) == 0 && is(meta, w.previous))
    previous = w.aside.c_str();
  if (!previous) ::_exit(1);
  if (exchange_folders(previous, w.bundle.c_str(), w.undone.c_str(), w.refused) != 0) ::_exit(1);
  flush_folder(w.parent.c_str());
  (void)::unlink(w.record.c_str());
  flush_folder(w.staging.c_str());
  ::close(fd);
  if (!w.failed_note.empty()) write_whole(w.failed_note, w.version);
  write_marker(w);
  ::execv(w.executable.c_str(), w.argv.data());
  ::_exit(1);
}

}  // namespace

std::expected<void, std::string> arm_rollback_watch(const WatchedSwap& swap, const RollbackPlan& plan) {
  WatchPaths w;
  w.bundle = swap.bundle.string();
  w.parent = swap.bundle.parent_path().string();
  w.staging = swap.staging.string();
  w.record = (swap.staging / std::string(kKeptRecordName)).string();
  w.staged = (swap.staging / std::string(kArchiveBundleName)).string();
  w.aside = (swap.staging / std::string(kAsideName)).string();
  w.undone = (swap.staging / std::string(kUndoneName)).string();
  w.executable = (swap.bundle / "Contents" / "MacOS" / swap.executable_name).string();
  if (plan.marker) w.marker = plan.marker->string();
  w.marker_word = plan.marker_word;
  if (plan.failed_note) w.failed_note = plan.failed_note->string();
  w.version = plan.version;
  const auto deadline_ms = std::max<std::int64_t>(0, plan.start_deadline.count());
  w.late_line =
      fmt::format("updater: {} did not finish starting within {} s; putting the previous version back\n",
                  plan.version.empty() ? std::string("the new version") : plan.version, (deadline_ms + 999) / 1000);
  ::clock_gettime(CLOCK_MONOTONIC, &w.deadline);
  w.deadline.tv_sec += static_cast<time_t>(deadline_ms / 1000);
  w.deadline.tv_nsec += static_cast<long>(deadline_ms % 1000) * 1000000L;
  if (w.deadline.tv_nsec >= 1000000000L) {
    w.deadline.tv_sec += 1;
    w.deadline.tv_nsec -= 1000000000L;
  }
  w.arguments = plan.arguments;
  if (w.arguments.empty()) w.arguments.emplace_back();
  w.arguments[0] = w.executable;
  for (auto& a : w.arguments) w.argv.push_back(a.data());
  w.argv.push_back(nullptr);
  w.previous = swap.previous;
  w.installed = swap.installed;
  w.refused = exchange_refused();

  // Close-on-exec by default: the exec into the new bundle does not carry it along.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
  if (pidfd < 0) return std::unexpected(fmt::format("watch: {}", std::strerror(errno)));
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(pidfd);
    return std::unexpected(fmt::format("watch: {}", std::strerror(e)));
  }
  if (child == 0) {
    unblock_signals();
    // The watch may start the previous agent: not with a background thread's scheduling.
    rt::schedule_as_usual();
    // Nothing of this process but the standard streams and the pidfd: above all not the
    // single-instance lock, which the new executable takes again.
    if (pidfd > 3) ::close_range(3, static_cast<unsigned>(pidfd - 1), 0);
    ::close_range(static_cast<unsigned>(pidfd + 1), ~0u, 0);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    watch(w, pidfd);
  }
  ::close(pidfd);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
  if (waited == child && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
    return std::unexpected(std::string("watch: could not start"));
  return {};
}

}  // namespace vesk::updater
