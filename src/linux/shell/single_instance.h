// One running agent per data folder: a lock file in the data folder, which two agents must
// never share whatever runtime folder each was given, and a Unix stream socket in a folder
// of the user's alone (normally $XDG_RUNTIME_DIR). The first launch keeps both and listens;
// a later launch hands its argument list and working folder to the first and ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::platform::linux_impl {

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchMessage&) const = default;
};

// Larger messages are refused on both sides.
inline constexpr std::size_t kMaxLaunchMessage = 64 * 1024;
inline constexpr std::size_t kMaxLaunchArgs = 1024;
// Connections the running instance holds at once; a new one pushes out the oldest, which a
// real launch, done in a few milliseconds, never is.
inline constexpr std::size_t kMaxLaunchPeers = 256;

// "VSK1", u32 argument count, each argument and then the folder as u32 length + bytes
// (little endian, no NUL bytes).
[[nodiscard]] std::expected<std::string, std::string> encode_launch_message(const LaunchMessage& message);
[[nodiscard]] std::expected<LaunchMessage, std::string> decode_launch_message(std::string_view bytes);

inline constexpr std::string_view kLockName = "ai.vesk.desktop.lock";
inline constexpr std::string_view kSocketName = "ai.vesk.desktop.sock";

struct SingleInstanceOptions {
  // How long a later launch keeps trying to reach the running instance.
  std::chrono::milliseconds hand_over_patience{5000};
  // How long a peer has to send its whole message.
  std::chrono::milliseconds peer_deadline{2000};
  // How often the running instance makes sure its socket and its lock file are still there
  // and its own. A change at either path is seen at once through a watch on its folder; the
  // check is for a watch that was lost.
  std::chrono::milliseconds socket_check_interval{600000};
  bool watch_socket_folder = true;
};

// The folders that may hold the socket, in the order they are tried.
struct InstanceFolders {
  // $XDG_RUNTIME_DIR as the launch was given it.
  std::optional<std::string> runtime_dir;
  // The runtime folder logind makes for the user, found by uid (/run/user/UID).
  std::filesystem::path by_uid;
  // The app's data folder: its "run" folder is made when neither of the others will do.
  std::optional<std::filesystem::path> data_dir;
};

// The first of the folders that is a folder of this user's that no one else may enter
// (mode 0700 or stricter); the data folder's "run" is made so. An error when none is:
// another user could stand in for the running agent.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_dir(const InstanceFolders& folders);

// This process's: its environment, /run/user/UID, and `data_dir`.
InstanceFolders system_instance_folders(std::optional<std::filesystem::path> data_dir);

// While true, the lock this process holds stays open across an exec, so that the executable
// it becomes holds it from the first instant (acquire takes it over); no other launch can
// slip in between. Programs the agent starts never get it (they are spawned without our
// descriptors).
void keep_instance_lock_across_exec(bool keep);

struct AcquireError {
  // Another launch holds the lock and did not take this one: this launch must end, never
  // run as a second agent.
  bool lock_held = false;
  std::string text;
};

class SingleInstance {
 public:
  // Called on the listener's thread for every launch handed over.
  using Handler = std::function<void(LaunchMessage)>;

  // The first launch gets the running guard: the lock in `lock_dir` and the socket in
  // `socket_dir`. A later launch sends `self` to the first and gets nullptr once the first
  // has taken it; while the lock stays held and the first does not take it (a launch given
  // another runtime folder finds no socket of the first's there), the launch tries again
  // until the patience ends. The lock freed meanwhile makes this launch the first. A lock
  // this process was handed across an exec is taken over.
  [[nodiscard]] static std::expected<std::unique_ptr<SingleInstance>, AcquireError> acquire(
      const std::filesystem::path& lock_dir, const std::filesystem::path& socket_dir, const LaunchMessage& self,
      Handler handler, const SingleInstanceOptions& options = {});

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct FolderChanges {
    bool socket = false;
    bool lock = false;
  };

  SingleInstance(int lock_fd, int wake_fd, std::filesystem::path lock_path, std::filesystem::path socket_path,
                 Handler handler, const SingleInstanceOptions& options);
  std::expected<void, std::string> listen_again();
  bool socket_is_ours() const;
  void check_socket();
  void keep_lock();
  void watch_folder();
  FolderChanges folder_changes();
  void listen_loop();

  int lock_fd_;
  int listen_fd_ = -1;
  int wake_fd_;
  // inotify on the socket's folder and the lock's, and their watches while they stand (one
  // and the same when the folders are).
  int watch_fd_ = -1;
  int watch_wd_ = -1;
  int lock_wd_ = -1;
  // The socket file this instance bound, while it listens.
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::string listen_error_;
  std::string lock_error_;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  Handler handler_;
  SingleInstanceOptions options_;
  std::thread thread_;
};

}  // namespace vesk::platform::linux_impl
