// One running agent per user: a lock file in $XDG_RUNTIME_DIR and a Unix stream socket
// beside it. The first launch keeps both and listens; a later launch hands its argument
// list and working folder to the first and ends.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::platform::linux_desktop {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchMessage&) const = default;
};

// Larger messages are refused on both sides.
inline constexpr std::size_t kMaxLaunchMessage = 64 * 1024;
inline constexpr std::size_t kMaxLaunchArgs = 1024;

// "VSK1", u32 argument count, each argument and then the folder as u32 length + bytes
// (little endian, no NUL bytes).
[[nodiscard]] std::expected<std::string, std::string> encode_launch_message(const LaunchMessage& message);
[[nodiscard]] std::expected<LaunchMessage, std::string> decode_launch_message(std::string_view bytes);

inline constexpr std::string_view kLockName = "ai.vesk.desktop.lock";
inline constexpr std::string_view kSocketName = "ai.vesk.desktop.sock";

class SingleInstance {
 public:
  // Called on the listener's thread for every launch handed over.
  using Handler = std::function<void(LaunchMessage)>;

  // The first launch gets the running guard. A later launch sends `self` to the first and
  // gets nullptr once the first has taken it.
  [[nodiscard]] static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(
      const std::filesystem::path& runtime_dir, const LaunchMessage& self, Handler handler);

  // $XDG_RUNTIME_DIR when it names an absolute folder.
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> runtime_dir();

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path, Handler handler);
  void listen_loop();
  void serve(int fd);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace vesk::platform::linux_desktop
