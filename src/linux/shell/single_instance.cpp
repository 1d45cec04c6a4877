#include "linux/shell/single_instance.h"

#include "base/atomic_file.h"
#include "base/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "VSK1";
// New connections taken in one turn, so that peers already connected are read in between.
constexpr int kAcceptBatch = 64;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::generic_category().message(errno);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::uint32_t, std::string> u32() {
    if (bytes_.size() < 4) return std::unexpected(std::string("cut off"));
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(4);
    return v;
  }
  std::expected<std::string, std::string> text() {
    auto length = u32();
    if (!length) return std::unexpected(length.error());
    if (*length > bytes_.size()) return std::unexpected(std::string("cut off"));
    std::string out(bytes_.substr(0, *length));
    bytes_.remove_prefix(*length);
    if (out.find('\0') != std::string::npos) return std::unexpected(std::string("NUL byte in a text"));
    return out;
  }
  bool at_end() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

int ms_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// Waits for `events` on `fd` until `deadline`; false on a time-out or an error.
bool wait_for(int fd, short events, SteadyClock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return true;
  }
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One try at handing the message to the instance that listens on `socket_path`.
std::expected<void, std::string> try_hand_over(const fs::path& socket_path, std::string_view message,
                                               SteadyClock::time_point deadline) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  // A listener that does not accept fills its backlog; a non-blocking connect then says so.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(errno_text("connect"));
  if (!peer_is_us(fd.get())) return std::unexpected(std::string("the socket belongs to another user"));
  while (!message.empty()) {
    ssize_t n = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n > 0) {
      message.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return std::unexpected(std::string("send: timed out"));
    } else {
      return std::unexpected(errno_text("send"));
    }
  }
  if (::shutdown(fd.get(), SHUT_WR) != 0) return std::unexpected(errno_text("send"));
  while (true) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return std::unexpected(std::string("no answer in time"));
    char ack = 0;
    ssize_t n = ::recv(fd.get(), &ack, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(errno_text("read"));
    if (n == 1 && ack == '1') return {};
    return std::unexpected(std::string("the socket's listener did not take the launch"));
  }
}

// Whether an agent answers at `path`: one answers "0" to an empty message, which no launch
// sends. Another agent's socket (one of another data folder given the same runtime
// folder) keeps its path: taking it would start the two pushing each other out.
bool agent_answers(const fs::path& path, std::chrono::milliseconds patience) {
  auto addr = socket_address(path);
  if (!addr) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      !peer_is_us(fd.get()) || ::shutdown(fd.get(), SHUT_WR) != 0)
    return false;
  const auto deadline = SteadyClock::now() + patience;
  while (wait_for(fd.get(), POLLIN, deadline)) {
    char c = 0;
    const ssize_t n = ::recv(fd.get(), &c, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n == 1 && c == '0';
  }
  return false;
}

// Whether `path` names the file open at `fd`.
bool names_file(const fs::path& path, int fd) {
  struct stat open {};
  struct stat at {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &at) == 0 && open.st_dev == at.st_dev &&
         open.st_ino == at.st_ino;
}

// How long after the lock file went the running instance makes it anew: a removal of the
// whole data folder is done by then, and a file made in the midst of it would keep the
// folder from going.
constexpr auto kRelockDelay = std::chrono::seconds(2);

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A connection of a launch being handed over: what it sent so far and when its time is up.
struct Peer {
  int fd;
  SteadyClock::time_point deadline;
  std::string bytes;
};

}  // namespace

std::expected<std::string, std::string> encode_launch_message(const LaunchMessage& message) {
  if (message.args.size() > kMaxLaunchArgs) return std::unexpected(std::string("too many arguments"));
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  auto put_text = [&](const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  };
  for (const auto& arg : message.args) put_text(arg);
  put_text(message.cwd);
  if (out.size() > kMaxLaunchMessage) return std::unexpected(std::string("launch message too large"));
  return out;
}

std::expected<LaunchMessage, std::string> decode_launch_message(std::string_view bytes) {
  if (bytes.size() > kMaxLaunchMessage) return std::unexpected(std::string("launch message too large"));
  if (!bytes.starts_with(kMagic)) return std::unexpected(std::string("not a launch message"));
  Reader reader(bytes.substr(kMagic.size()));
  auto count = reader.u32();
  if (!count) return std::unexpected("launch message " + count.error());
  if (*count > kMaxLaunchArgs) return std::unexpected(std::string("too many arguments"));
  LaunchMessage message;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = reader.text();
    if (!arg) return std::unexpected("launch message " + arg.error());
    message.args.push_back(std::move(*arg));
  }
  auto cwd = reader.text();
  if (!cwd) return std::unexpected("launch message " + cwd.error());
  message.cwd = std::move(*cwd);
  if (!reader.at_end()) return std::unexpected(std::string("launch message has trailing bytes"));
  return message;
}

namespace {

// The lock this process holds, for keep_instance_lock_across_exec.
std::atomic<int> g_held_lock{-1};

bool private_folder(const fs::path& dir) {
  struct stat st {};
  return dir.is_absolute() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// A descriptor of the lock file `fresh` this process was handed across an exec while it
// held the lock, or -1.
int inherited_lock(int fresh) {
  struct stat lock {};
  if (::fstat(fresh, &lock) != 0) return -1;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    int fd = -1;
    const std::string name = it->path().filename().string();
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed != std::errc() || end != name.data() + name.size() || fd == fresh || fd == g_held_lock) continue;
    // Handed across an exec, it is open past one; this process's own are close-on-exec.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != lock.st_dev || st.st_ino != lock.st_ino) continue;
    // Only the holder's own descriptor takes it without waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
  return -1;
}

}  // namespace

std::expected<fs::path, std::string> instance_dir(const InstanceFolders& folders) {
  if (folders.runtime_dir && private_folder(*folders.runtime_dir)) return fs::path(*folders.runtime_dir);
  if (private_folder(folders.by_uid)) return folders.by_uid;
  if (folders.data_dir && folders.data_dir->is_absolute()) {
    const fs::path run = *folders.data_dir / "run";
    auto made = ensure_private_dir(run);
    if (made && private_folder(run)) return run;
  }
  return std::unexpected(fmt::format("no folder of this user's alone for the socket (XDG_RUNTIME_DIR {}, {}, {})",
                                     folders.runtime_dir ? "\"" + *folders.runtime_dir + "\"" : "unset",
                                     folders.by_uid.string(),
                                     folders.data_dir ? (*folders.data_dir / "run").string() : "no data folder"));
}

InstanceFolders system_instance_folders(std::optional<fs::path> data_dir) {
  InstanceFolders out;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) out.runtime_dir = dir;
  out.by_uid = fs::path("/run/user") / std::to_string(::getuid());
  out.data_dir = std::move(data_dir);
  return out;
}

void keep_instance_lock_across_exec(bool keep) {
  const int fd = g_held_lock.load();
  if (fd >= 0) (void)::fcntl(fd, F_SETFD, keep ? 0 : FD_CLOEXEC);
}

std::expected<std::unique_ptr<SingleInstance>, AcquireError> SingleInstance::acquire(
    const fs::path& lock_dir, const fs::path& socket_dir, const LaunchMessage& self, Handler handler,
    const SingleInstanceOptions& options) {
  const fs::path lock_path = lock_dir / kLockName;
  fs::path socket_path = socket_dir / kSocketName;
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(AcquireError{false, errno_text("eventfd")});
  const auto deadline = SteadyClock::now() + options.hand_over_patience;
  const auto message = encode_launch_message(self);
  Fd lock(-1);
  // The lock counts only on the file its path names: a holder that made the file anew (its
  // folder was removed) between this open and the lock holds the new one.
  while (lock.get() < 0 || !names_file(lock_path, lock.get())) {
    Fd opened(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (opened.get() < 0) return std::unexpected(AcquireError{false, errno_text("lock file")});
    const int held = inherited_lock(opened.get());
    lock.reset(held >= 0 ? held : opened.release());
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(AcquireError{false, errno_text("lock")});
      // The lock is held: this launch hands over or ends, and never runs beside the holder.
      auto sent = message ? try_hand_over(socket_path, *message, deadline)
                          : std::expected<void, std::string>(std::unexpect, message.error());
      if (sent) return nullptr;
      if (!message || SteadyClock::now() >= deadline)
        return std::unexpected(AcquireError{true, "Vesk is already running but did not take this launch (" +
                                                      sent.error() + "); not starting a second agent"});
      std::this_thread::sleep_for(
          std::min<SteadyClock::duration>(std::chrono::milliseconds(50), deadline - SteadyClock::now()));
    }
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance(lock.release(), wake.release(), lock_path,
                                                              std::move(socket_path), std::move(handler), options));
  if (auto listened = instance->listen_again(); !listened) {
    // The lock stays held: a later launch must not start beside this one. The socket is
    // tried again at each check.
    instance->listen_error_ = listened.error();
    logf("single instance: {}", listened.error());
  }
  instance->thread_ = std::thread([raw = instance.get()] { raw->listen_loop(); });
  return instance;
}

SingleInstance::SingleInstance(int lock_fd, int wake_fd, fs::path lock_path, fs::path socket_path, Handler handler,
                               const SingleInstanceOptions& options)
    : lock_fd_(lock_fd),
      wake_fd_(wake_fd),
      lock_path_(std::move(lock_path)),
      socket_path_(std::move(socket_path)),
      handler_(std::move(handler)),
      options_(options) {
  g_held_lock = lock_fd_;
  // Before the first listen, so that nothing done to the path from then on goes unseen.
  if (options_.watch_socket_folder) watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch_folder();
}

SingleInstance::~SingleInstance() {
  g_held_lock = -1;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // Whatever else lies at the path now is not ours to remove.
  if (socket_is_ours()) ::unlink(socket_path_.c_str());
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (watch_fd_ >= 0) ::close(watch_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

// Binds a fresh socket beside the path and renames it over whatever lies there but another
// agent's socket (a dead instance's socket or nothing of ours), so that a launch looking
// meanwhile finds the old file or the new one, never none.
std::expected<void, std::string> SingleInstance::listen_again() {
  if (agent_answers(socket_path_, std::chrono::seconds(1)))
    return std::unexpected("another agent listens at " + socket_path_.native());
  fs::path fresh = socket_path_;
  fresh += ".new";
  auto addr = socket_address(fresh);
  if (!addr) return std::unexpected(addr.error());
  ::unlink(fresh.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(errno_text("bind " + fresh.native()));
  struct stat st {};
  std::string failed;
  if (::chmod(fresh.c_str(), 0600) != 0)
    failed = errno_text("chmod");
  else if (::listen(fd.get(), SOMAXCONN) != 0)
    failed = errno_text("listen");
  else if (::lstat(fresh.c_str(), &st) != 0)
    failed = errno_text("stat");
  else if (::rename(fresh.c_str(), socket_path_.c_str()) != 0)
    failed = errno_text("rename to " + socket_path_.native());
  if (!failed.empty()) {
    ::unlink(fresh.c_str());
    return std::unexpected(failed);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = fd.release();
  socket_dev_ = st.st_dev;
  socket_ino_ = st.st_ino;
  return {};
}

bool SingleInstance::socket_is_ours() const {
  struct stat st {};
  return listen_fd_ >= 0 && ::lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
         st.st_dev == socket_dev_ && st.st_ino == socket_ino_;
}

// A socket file removed or replaced leaves later launches nothing to reach.
void SingleInstance::check_socket() {
  if (socket_is_ours()) return;
  if (listen_error_.empty()) logf("single instance: {} is gone or not ours; listening again", socket_path_.native());
  auto listened = listen_again();
  if (listened) {
    listen_error_.clear();
    return;
  }
  if (listened.error() != listen_error_) logf("single instance: {}", listened.error());
  listen_error_ = listened.error();
}

// The lock file made anew when it went (the member removed the data folder); a launch in
// the meantime would make one of its own there and run beside this one.
void SingleInstance::keep_lock() {
  if (names_file(lock_path_, lock_fd_)) return;
  std::string failed;
  if (auto made = ensure_private_dir(lock_path_.parent_path()); !made) {
    failed = made.error();
  } else {
    Fd fresh(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fresh.get() < 0) {
      failed = errno_text("lock file");
    } else if (::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0) {
      failed = errno_text("lock");
    } else {
      ::close(std::exchange(lock_fd_, fresh.release()));
      g_held_lock = lock_fd_;
      lock_error_.clear();
      logf("single instance: {} was gone; locked anew", lock_path_.native());
      return;
    }
  }
  if (failed != lock_error_)
    logf("single instance: {} was gone and cannot be locked anew: {}", lock_path_.native(), failed);
  lock_error_ = failed;
}

// The folders' entries coming and going, and the folders themselves going.
void SingleInstance::watch_folder() {
  if (watch_fd_ < 0) return;
  if (watch_wd_ < 0) watch_wd_ = ::inotify_add_watch(watch_fd_, socket_path_.parent_path().c_str(), kFolderEvents);
  if (lock_wd_ < 0) lock_wd_ = ::inotify_add_watch(watch_fd_, lock_path_.parent_path().c_str(), kFolderEvents);
}

// Which of the two paths the pending events may concern; events for the other entries of
// the folders change nothing.
SingleInstance::FolderChanges SingleInstance::folder_changes() {
  const std::string socket_name = socket_path_.filename().native();
  const std::string lock_name = lock_path_.filename().native();
  FolderChanges changes;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(watch_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const bool overflow = event->mask & IN_Q_OVERFLOW;
      const bool at_socket = overflow || event->wd == watch_wd_;
      const bool at_lock = overflow || event->wd == lock_wd_;
      if (event->mask & IN_IGNORED) {
        if (event->wd == watch_wd_) watch_wd_ = -1;
        if (event->wd == lock_wd_) lock_wd_ = -1;
      }
      const bool itself = overflow || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT));
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (at_socket && (itself || name == socket_name)) changes.socket = true;
      if (at_lock && (itself || name == lock_name)) changes.lock = true;
    }
  }
  return changes;
}

// Every peer is read side by side, each within its own deadline for the whole message;
// nothing one peer does or fails to do holds up another.
void SingleInstance::listen_loop() {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  auto next_check = SteadyClock::now() + options_.socket_check_interval;
  auto relock_at = SteadyClock::time_point::max();
  auto accept_again = SteadyClock::time_point{};
  auto drop = [](Peer& peer) {
    ::close(peer.fd);
    peer.fd = -1;
  };
  auto remove_dropped = [&] { std::erase_if(peers, [](const Peer& p) { return p.fd < 0; }); };

  while (true) {
    auto now = SteadyClock::now();
    if (now >= next_check) {
      watch_folder();
      keep_lock();
      check_socket();
      next_check = now + options_.socket_check_interval;
    }
    if (now >= relock_at) {
      relock_at = SteadyClock::time_point::max();
      keep_lock();
      watch_folder();
    }
    for (auto& peer : peers) {
      if (now < peer.deadline) continue;
      logf("single instance: a peer sent no whole launch message within {} ms", options_.peer_deadline.count());
      drop(peer);
    }
    remove_dropped();

    auto wake_at = std::min(next_check, relock_at);
    for (const auto& peer : peers) wake_at = std::min(wake_at, peer.deadline);
    const bool accepting = listen_fd_ >= 0 && now >= accept_again;
    if (listen_fd_ >= 0 && !accepting) wake_at = std::min(wake_at, accept_again);
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    if (accepting) fds.push_back({listen_fd_, POLLIN, 0});
    const std::size_t first_peer = fds.size();
    for (const auto& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    const std::size_t watch_at = fds.size();
    if (watch_wd_ >= 0 || lock_wd_ >= 0) fds.push_back({watch_fd_, POLLIN, 0});

    int ready = ::poll(fds.data(), fds.size(), ms_until(wake_at));
    if (ready < 0) {
      if (errno != EINTR) {
        logf("single instance: {}", errno_text("poll"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    if (fds[0].revents) break;
    if (watch_at < fds.size() && fds[watch_at].revents) {
      const FolderChanges changes = folder_changes();
      if (changes.lock) relock_at = std::min(relock_at, SteadyClock::now() + kRelockDelay);
      if (changes.socket) {
        watch_folder();
        check_socket();
      }
    }

    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (!fds[first_peer + i].revents) continue;
      Peer& peer = peers[i];
      char buf[16 * 1024];
      while (peer.fd >= 0) {
        ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
          logf("single instance: {}", errno_text("read"));
          drop(peer);
        } else if (n == 0) {
          auto message = decode_launch_message(peer.bytes);
          if (peer.bytes.empty()) {
            // Another agent looking whether this one answers.
            (void)!::send(peer.fd, "0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          } else if (!message) {
            logf("single instance: {}", message.error());
          } else {
            (void)!::send(peer.fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (handler_) handler_(std::move(*message));
          }
          drop(peer);
        } else if (peer.bytes.size() + static_cast<std::size_t>(n) > kMaxLaunchMessage) {
          logf("single instance: message larger than {} bytes", kMaxLaunchMessage);
          drop(peer);
        } else {
          peer.bytes.append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    remove_dropped();

    if (!accepting || !(fds[1].revents & POLLIN)) continue;
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if ((errno == EMFILE || errno == ENFILE) && !peers.empty()) {
          ::close(peers.front().fd);
          peers.erase(peers.begin());
          continue;
        }
        logf("single instance: {}", errno_text("accept"));
        accept_again = SteadyClock::now() + std::chrono::seconds(1);
        break;
      }
      if (!peer_is_us(fd)) {
        log_line("single instance: refused a peer of another user");
        ::close(fd);
        continue;
      }
      if (peers.size() >= kMaxLaunchPeers) {
        ::close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({fd, SteadyClock::now() + options_.peer_deadline, {}});
    }
  }
  for (auto& peer : peers) ::close(peer.fd);
}

}  // namespace vesk::platform::linux_impl
