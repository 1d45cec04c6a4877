#include "linux/single_instance.h"

#include "base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace vesk::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "VSK1";
// A peer gets this long to send its message or read the answer.
constexpr int kPeerTimeoutMs = 2000;
// A starting first instance holds the lock a moment before it listens.
constexpr auto kConnectPatience = std::chrono::seconds(5);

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

void set_timeouts(int fd) {
  timeval tv{kPeerTimeoutMs / 1000, (kPeerTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to the end of the stream; fails past `cap` bytes or on a time-out.
std::expected<std::string, std::string> read_all(int fd, std::size_t cap) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("read"));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return std::unexpected(std::string("message larger than ") + std::to_string(cap) + " bytes");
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

// Sends the message to the running instance and waits for its acknowledgement.
std::expected<void, std::string> hand_over(const fs::path& socket_path, const std::string& message) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      set_timeouts(fd);
      std::expected<void, std::string> result;
      char ack = 0;
      if (!peer_is_us(fd)) {
        result = std::unexpected(std::string("the running instance belongs to another user"));
      } else if (!write_all(fd, message) || ::shutdown(fd, SHUT_WR) != 0) {
        result = std::unexpected(errno_text("send"));
      } else if (::recv(fd, &ack, 1, 0) != 1 || ack != '1') {
        result = std::unexpected(std::string("the running instance did not take the launch"));
      }
      ::close(fd);
      return result;
    }
    int err = errno;
    ::close(fd);
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      errno = err;
      return std::unexpected(errno_text("connect"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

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

std::expected<fs::path, std::string> SingleInstance::runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir || !fs::path(dir).is_absolute())
    return std::unexpected(std::string("XDG_RUNTIME_DIR does not name an absolute folder"));
  return fs::path(dir);
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(const fs::path& runtime_dir,
                                                                                     const LaunchMessage& self,
                                                                                     Handler handler) {
  fs::path lock_path = runtime_dir / kLockName;
  fs::path socket_path = runtime_dir / kSocketName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("lock file"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return std::unexpected(errno_text("lock"));
    }
    auto message = encode_launch_message(self);
    if (!message) return std::unexpected(message.error());
    auto sent = hand_over(socket_path, *message);
    if (!sent) return std::unexpected("second launch: " + sent.error());
    return nullptr;
  }

  // Holding the lock, whatever socket lies there is a dead instance's.
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return std::unexpected(addr.error());
  }
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    std::string error = errno_text("socket");
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    std::string error = errno_text("eventfd");
    ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, listen_fd, wake_fd, std::move(socket_path), std::move(handler)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd, fs::path socket_path, Handler handler)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      socket_path_(std::move(socket_path)),
      handler_(std::move(handler)) {
  thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

void SingleInstance::listen_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logf("single instance: {}", errno_text("poll"));
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

// One connection: a peer of another user or a malformed message is refused and
// logged; nothing of it reaches the handler.
void SingleInstance::serve(int fd) {
  set_timeouts(fd);
  if (!peer_is_us(fd)) {
    log_line("single instance: refused a peer of another user");
    return;
  }
  auto bytes = read_all(fd, kMaxLaunchMessage);
  if (!bytes) {
    logf("single instance: {}", bytes.error());
    return;
  }
  auto message = decode_launch_message(*bytes);
  if (!message) {
    logf("single instance: {}", message.error());
    return;
  }
  (void)write_all(fd, "1");
  if (handler_) handler_(std::move(*message));
}

}  // namespace vesk::platform::linux_desktop
