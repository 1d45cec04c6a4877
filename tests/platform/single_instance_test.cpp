#include "linux/shell/single_instance.h"

#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace vesk::platform::linux_impl;
namespace fs = std::filesystem;

std::string valid_message() { return *encode_launch_message({{"vesk", "vesk://focus"}, "/home/m"}); }

TEST(LaunchMessageCodec, RoundTrips) {
  LaunchMessage cases[] = {
      {{}, ""},
      {{"vesk"}, "/"},
      {{"/opt/Vesk.app/Contents/MacOS/vesk", "--autostart"}, "/home/member"},
      {{"", "a b", "ünï \"quoted\"", "vesk://focus"}, "/tmp/dir with space"},
      {std::vector<std::string>(kMaxLaunchArgs, "x"), "/"},
  };
  for (const auto& message : cases) {
    auto bytes = encode_launch_message(message);
    ASSERT_TRUE(bytes);
    auto back = decode_launch_message(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, message);
  }
}

TEST(LaunchMessageCodec, EveryCutOffPrefixIsRefused) {
  std::string bytes = valid_message();
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decode_launch_message(std::string_view(bytes).substr(0, n))) << n;
}

TEST(LaunchMessageCodec, MalformedInputIsRefused) {
  std::string valid = valid_message();
  auto with_u32_at = [&](std::size_t at, std::uint32_t v) {
    std::string out = valid;
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  std::string nul = valid;
  nul[4 + 4 + 4 + 1] = '\0';  // inside the first argument
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"wrong magic", "VSK2" + valid.substr(4)},
      {"text", "vesk://focus\n"},
      {"trailing bytes", valid + "x"},
      {"count past the limit", with_u32_at(4, kMaxLaunchArgs + 1)},
      {"count far past the data", with_u32_at(4, 0xffffffffu)},
      {"length past the end", with_u32_at(8, 0x7fffffffu)},
      {"NUL in a text", nul},
      {"larger than the cap", "VSK1" + std::string(kMaxLaunchMessage, 'a')},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_launch_message(c.bytes)) << c.name;
}

TEST(LaunchMessageCodec, EncoderRefusesWhatTheDecoderWould) {
  EXPECT_FALSE(encode_launch_message({std::vector<std::string>(kMaxLaunchArgs + 1, "x"), "/"}));
  EXPECT_FALSE(encode_launch_message({{std::string(kMaxLaunchMessage, 'a')}, "/"}));
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket bound at `path` and listening; nothing accepts on it.
int listen_at(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = address_of(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) std::abort();
  return fd;
}

// Whether the other end closed `fd` (or it broke), without waiting.
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// A launch of the program that takes the single instance as the agent does, in its own
// process. Its standard error goes to a file of its own.
class Launch {
 public:
  struct Setup {
    fs::path dir;
    fs::path events;
    int patience_ms = 30'000;
    int check_ms = 3'600'000;
    std::vector<std::string> args;
    // Read one byte from this pipe before the program starts.
    int start_gate = -1;
  };

  explicit Launch(const Setup& setup) : error_file_(setup.dir.parent_path() / ("launch-" + std::to_string(++count_))) {
    std::vector<std::string> argv{VESK_SINGLE_INSTANCE_LAUNCH, setup.dir.string(), setup.events.string(),
                                  std::to_string(setup.patience_ms), std::to_string(setup.check_ms)};
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> cargv;
    for (auto& arg : argv) cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    const char* error_path = error_file_.c_str();
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      char go;
      if (setup.start_gate >= 0 && ::read(setup.start_gate, &go, 1) != 1) ::_exit(70);
      int err = ::open(error_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0) ::_exit(71);
      ::dup2(err, 1);
      ::dup2(err, 2);
      ::execv(cargv[0], cargv.data());
      ::_exit(72);
    }
  }
  ~Launch() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(error_file_, ec);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  // Its exit status, once it ended; nullopt while it runs.
  std::optional<int> ended() {
    int status = 0;
    if (!code_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
    eventually([&] { return ended().has_value(); }, limit);
    return code_;
  }
  std::vector<std::string> error_lines() const { return lines_of(error_file_); }

 private:
  static inline int count_ = 0;
  fs::path error_file_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::optional<int> code_;
};

// A running first instance in a temporary runtime folder, recording what it is handed.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root / "run";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    events = root / "events";
    previous_sink = vesk::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      logs.emplace_back(line);
      changed.notify_all();
    });
    start_primary({});
  }
  void TearDown() override {
    primary.reset();
    vesk::set_log_sink(previous_sink);
    fs::remove_all(root);
  }

  void start_primary(const SingleInstanceOptions& options, std::optional<fs::path> lock_dir = std::nullopt) {
    primary.reset();
    auto first = SingleInstance::acquire(
        lock_dir.value_or(dir), dir, {{"vesk"}, "/"},
        [this](LaunchMessage m) {
          std::lock_guard lock(mutex);
          received.push_back(std::move(m));
          received_at.push_back(Clock::now());
          changed.notify_all();
        },
        options);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_NE(*first, nullptr);
    primary = std::move(*first);
  }

  bool wait_for(std::size_t received_count, std::size_t log_count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return received.size() >= received_count && logs.size() >= log_count; });
  }
  bool wait_for_log(std::string_view line, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return std::find(logs.begin(), logs.end(), line) != logs.end(); });
  }
  std::size_t received_count() {
    std::lock_guard lock(mutex);
    return received.size();
  }

  // Sends raw bytes as a client would and returns what came back.
  std::string send_raw(std::string_view bytes) {
    int fd = connect_to(dir / kSocketName);
    EXPECT_GE(fd, 0);
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  Launch::Setup launch_setup() const { return {dir, events}; }
  std::vector<std::string> agents() const {
    std::vector<std::string> out;
    for (auto& line : lines_of(events))
      if (line.starts_with("agent ")) out.push_back(line);
    return out;
  }

  fs::path root;
  fs::path dir;
  fs::path events;
  std::unique_ptr<SingleInstance> primary;
  vesk::LogSink previous_sink;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LaunchMessage> received;
  std::vector<Clock::time_point> received_at;
  std::vector<std::string> logs;
};

// The update's restart is an exec of the new executable. The lock stays held across it, so
// a launch in that moment cannot become the agent (and take the update for a failed one);
// the new image takes the lock over and then takes launches as the first did.
TEST_F(SingleInstanceTest, TheLockStaysHeldAcrossAnExecAndTheNewImageTakesItOver) {
  const fs::path own = root / "exec";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path gate = root / "gate";
  Launch::Setup setup{own, events};
  setup.args = {"exec-self", gate.string()};
  Launch agent(setup);
  // Opened whatever happens, so that the agent, which waits for it, can end.
  struct OpenGate {
    fs::path path;
    ~OpenGate() { std::ofstream(path) << "go"; }
  } open_gate{gate};
  const std::string pid = std::to_string(agent.pid());
  ASSERT_TRUE(eventually([&] {
    auto lines = lines_of(events);
    return std::find(lines.begin(), lines.end(), "exec'd " + pid) != lines.end();
  }));

  // Between the exec and the new image's take-over.
  SingleInstanceOptions short_patience;
  short_patience.hand_over_patience = 300ms;
  auto during = SingleInstance::acquire(own, own, {{"vesk", "during"}, "/"}, nullptr, short_patience);
  ASSERT_FALSE(during) << "a launch in the exec's moment became the agent";
  EXPECT_TRUE(during.error().lock_held) << during.error().text;

  std::ofstream(gate) << "go";
  ASSERT_TRUE(eventually([&] { return agents().size() == 2; }));
  EXPECT_EQ(agents(), (std::vector<std::string>{"agent " + pid, "agent " + pid}));
  Launch later({own, events, 30'000, 3'600'000, {"later"}});
  EXPECT_EQ(later.wait(), 0);
  auto lines = lines_of(events);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "launch later"), lines.end());
}

// The socket's folder: $XDG_RUNTIME_DIR only when it is the member's alone, else logind's
// folder found by uid on the same terms, else the data folder's "run", made private; none
// of them is an error, never a socket another user could stand in for.
TEST(InstanceDir, TakesTheFirstFolderThatIsTheMembersAlone) {
  char tmpl[] = "/tmp/vesk-instance-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  auto private_dir = [&](const std::string& name, fs::perms perms = fs::perms::owner_all) {
    fs::create_directory(root / name);
    fs::permissions(root / name, perms, fs::perm_options::replace);
    return root / name;
  };
  const fs::path good = private_dir("good");
  const fs::path by_uid = private_dir("by-uid");
  const fs::path shared = private_dir("shared", fs::perms::owner_all | fs::perms::group_all);
  const fs::path others = private_dir("others");
  const bool root_user = ::getuid() == 0;
  if (root_user) {
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }
  const fs::path data = root / "data" / "ai.vesk.desktop";
  const fs::path missing = root / "missing";

  struct Row {
    std::string name;
    InstanceFolders folders;
    std::string expected;
  };
  const std::vector<Row> rows{
      {"a private runtime folder", {good.string(), by_uid, data}, good.string()},
      {"unset", {std::nullopt, by_uid, data}, by_uid.string()},
      {"empty", {"", by_uid, data}, by_uid.string()},
      {"relative", {"good", by_uid, data}, by_uid.string()},
      {"open to the group", {shared.string(), by_uid, data}, by_uid.string()},
      {"no folder", {missing.string(), by_uid, data}, by_uid.string()},
      {"a file", {(root / "file").string(), missing, data}, (data / "run").string()},
      {"unset, no logind folder", {std::nullopt, missing, data}, (data / "run").string()},
      {"nothing at all", {std::nullopt, missing, std::nullopt}, "error"},
      {"a relative data folder", {std::nullopt, missing, fs::path("data")}, "error"},
  };
  std::ofstream(root / "file") << "x";
  if (root_user) {
    EXPECT_EQ(instance_dir({others.string(), by_uid, data}).value_or("error"), by_uid) << "another user's folder";
  }
  for (const auto& row : rows) {
    auto dir = instance_dir(row.folders);
    EXPECT_EQ(dir ? dir->string() : "error", row.expected) << row.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((data / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat((root / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder's parents are made private too";
  auto none = instance_dir({std::nullopt, missing, std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("no folder of this user's alone for the socket")) << none.error();
  fs::remove_all(root);
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndFolder) {
  LaunchMessage second{{"vesk", "vesk://focus"}, "/home/member/work"};
  auto result = SingleInstance::acquire(dir, dir, second, nullptr);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, nullptr);
  ASSERT_TRUE(wait_for(1, 0));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received[0], second);
}

TEST_F(SingleInstanceTest, SocketAndLockArePrivate) {
  struct stat st {};
  ASSERT_EQ(::stat((dir / kSocketName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(::stat((dir / kLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
  EXPECT_EQ(send_raw("garbage"), "");
  EXPECT_EQ(send_raw(valid_message().substr(0, 10)), "");
  EXPECT_EQ(send_raw("VSK1" + std::string(kMaxLaunchMessage + 10, 'a')), "");
  ASSERT_TRUE(wait_for(0, 3));
  EXPECT_EQ(send_raw(valid_message()), "1");
  ASSERT_TRUE(wait_for(1, 3));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(logs[0], "single instance: not a launch message");
  EXPECT_NE(logs[2].find("larger than"), std::string::npos) << logs[2];
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Open the folders and socket to everyone so only the peer check stands in the way.
  ::chmod(root.c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  ::chmod((dir / kSocketName).c_str(), 0777);
  const sockaddr_un addr = address_of(dir / kSocketName);
  const std::string bytes = valid_message();
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer got an acknowledgement or could not connect";
  ASSERT_TRUE(wait_for(0, 1));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(logs[0], "single instance: refused a peer of another user");
}

TEST_F(SingleInstanceTest, TheLockPassesOnWhenTheFirstEnds) {
  primary.reset();
  auto next = SingleInstance::acquire(dir, dir, {{"vesk"}, "/"}, nullptr);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(*next, nullptr);
}

// What can stand at the socket's path in place of the running instance's socket.
enum class Obstacle {
  removed,
  regular_file,
  dangling_link,
  directory,
  silent_listener,
  closing_listener,
  foreign_listener
};

const char* name_of(Obstacle o) {
  switch (o) {
    case Obstacle::removed: return "removed";
    case Obstacle::regular_file: return "a regular file";
    case Obstacle::dangling_link: return "a dangling link";
    case Obstacle::directory: return "a directory";
    case Obstacle::silent_listener: return "a listener that never accepts";
    case Obstacle::closing_listener: return "a listener that closes every connection";
    case Obstacle::foreign_listener: return "a listener of another user that acknowledges";
  }
  return "";
}

// Puts the obstacle in place of the socket; the listeners it starts end with it.
class Obstruction {
 public:
  Obstruction(const fs::path& path, Obstacle what) : path_(path) {
    ::unlink(path.c_str());
    switch (what) {
      case Obstacle::removed: break;
      case Obstacle::regular_file: std::ofstream(path) << "not a socket"; break;
      case Obstacle::dangling_link: fs::create_symlink(path.parent_path() / "nowhere", path); break;
      case Obstacle::directory: fs::create_directory(path); break;
      case Obstacle::silent_listener: fd_ = listen_at(path); break;
      case Obstacle::closing_listener:
      case Obstacle::foreign_listener: {
        const bool foreign = what == Obstacle::foreign_listener;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address_of(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
        child_ = ::fork();
        if (child_ == 0) {
          // The peer's credentials are the listener's when it calls listen.
          if (foreign && ::setuid(65534) != 0) ::_exit(3);
          if (::listen(fd, 16) != 0) ::_exit(4);
          while (true) {
            int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0) continue;
            if (foreign) (void)!::send(peer, "1", 1, MSG_NOSIGNAL);
            ::close(peer);
          }
        }
        ::close(fd);
        // Listening once a connection goes through.
        eventually([&] {
          int probe = connect_to(path);
          if (probe >= 0) ::close(probe);
          return probe >= 0;
        });
        break;
      }
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) ino_ = st.st_ino;
  }
  ~Obstruction() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Obstruction(const Obstruction&) = delete;
  Obstruction& operator=(const Obstruction&) = delete;
  // The inode that stands at the path, 0 when nothing does.
  ino_t ino() const { return ino_; }

 private:
  fs::path path_;
  int fd_ = -1;
  pid_t child_ = -1;
  ino_t ino_ = 0;
};

std::vector<Obstacle> obstacles() {
  std::vector<Obstacle> out{Obstacle::removed,   Obstacle::regular_file,    Obstacle::dangling_link,
                            Obstacle::directory, Obstacle::silent_listener, Obstacle::closing_listener};
  if (::getuid() == 0) out.push_back(Obstacle::foreign_listener);
  return out;
}

constexpr std::string_view kRefusedLine = "single instance: Vesk is already running but did not take this launch (";

// Whatever keeps a launch from reaching the running instance, the launch ends with one line
// and a failure status; it never runs as a second agent.
TEST_F(SingleInstanceTest, ALaunchThatCannotHandOverEndsAndNeverBecomesAnAgent) {
  if (::getuid() != 0) std::cout << "not root: the listener of another user is left out" << std::endl;
  SingleInstanceOptions no_check;
  no_check.socket_check_interval = 1h;
  no_check.watch_socket_folder = false;
  for (Obstacle what : obstacles()) {
    SCOPED_TRACE(name_of(what));
    start_primary(no_check);
    Obstruction obstruction(dir / kSocketName, what);
    Launch::Setup setup = launch_setup();
    setup.patience_ms = 1000;
    Launch launch(setup);
    auto code = launch.wait();
    ASSERT_TRUE(code.has_value()) << "the launch runs on";
    EXPECT_EQ(*code, 1);
    auto lines = launch.error_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kRefusedLine)) << lines[0];
    EXPECT_TRUE(agents().empty()) << agents()[0];
    EXPECT_EQ(received_count(), 0u);
  }

  // Nor does a launch whose message is too large to hand over.
  start_primary(no_check);
  Launch::Setup setup = launch_setup();
  setup.args = {std::string(kMaxLaunchMessage, 'a')};
  Launch launch(setup);
  auto code = launch.wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  auto lines = launch.error_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(kRefusedLine) + "launch message too large); not starting a second agent");
  EXPECT_TRUE(agents().empty());
}

// The running instance finds its socket gone or replaced at its next check and listens
// again; a later launch then hands over. The check interval is shortened for the test.
TEST_F(SingleInstanceTest, TheRunningInstanceListensAgainWhenItsSocketIsGoneOrReplaced) {
  SingleInstanceOptions quick_check;
  quick_check.socket_check_interval = 100ms;
  quick_check.watch_socket_folder = false;
  const fs::path socket = dir / kSocketName;
  for (Obstacle what : obstacles()) {
    if (what == Obstacle::directory) continue;  // below: nothing replaces a directory
    SCOPED_TRACE(name_of(what));
    start_primary(quick_check);
    std::size_t before = received_count();
    Obstruction obstruction(socket, what);
    ASSERT_TRUE(eventually(
        [&] {
          struct stat st {};
          return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0600 &&
                 st.st_ino != obstruction.ino();
        },
        60s))
        << "no socket of its own again";
    EXPECT_TRUE(wait_for_log("single instance: " + socket.native() + " is gone or not ours; listening again"));
    Launch launch(launch_setup());
    EXPECT_EQ(launch.wait(), 0);
    // The launch is acknowledged before the handler runs.
    EXPECT_TRUE(wait_for(before + 1, 0));
  }

  // A directory in the way: the instance keeps trying and listens once it is gone.
  start_primary(quick_check);
  fs::remove(socket);
  fs::create_directory(socket);
  ASSERT_TRUE(wait_for_log("single instance: rename to " + socket.native() + ": Is a directory"));
  fs::remove(socket);
  ASSERT_TRUE(eventually([&] { return fs::is_socket(fs::symlink_status(socket)); }, 60s));
  Launch launch(launch_setup());
  EXPECT_EQ(launch.wait(), 0);
}

// A change at the socket's path is seen at once, long before the next check. Each obstacle
// is renamed into place in one step, so that the instance cannot come between its parts.
TEST_F(SingleInstanceTest, TheRunningInstanceListensAgainAtOnceWhenItsSocketIsGoneOrReplaced) {
  SingleInstanceOptions watched;
  watched.socket_check_interval = 1h;
  const fs::path socket = dir / kSocketName;
  const fs::path side = dir / "obstacle";
  for (Obstacle what :
       {Obstacle::removed, Obstacle::regular_file, Obstacle::dangling_link, Obstacle::silent_listener}) {
    SCOPED_TRACE(name_of(what));
    start_primary(watched);
    std::size_t before = received_count();
    Obstruction obstruction(side, what);
    if (what == Obstacle::removed)
      ASSERT_EQ(::unlink(socket.c_str()), 0);
    else
      ASSERT_EQ(::rename(side.c_str(), socket.c_str()), 0);
    ASSERT_TRUE(eventually(
        [&] {
          struct stat st {};
          return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino != obstruction.ino();
        },
        60s))
        << "no socket of its own again";
    Launch launch(launch_setup());
    EXPECT_EQ(launch.wait(), 0);
    EXPECT_TRUE(wait_for(before + 1, 0));
  }
}

// A first launch that cannot listen keeps the lock, so that no later launch starts beside
// it, and listens once the path is free.
TEST_F(SingleInstanceTest, AFirstLaunchThatCannotListenKeepsTheLockAndListensLater) {
  primary.reset();
  const fs::path socket = dir / kSocketName;
  fs::create_directory(socket);
  SingleInstanceOptions quick_check;
  quick_check.socket_check_interval = 100ms;
  quick_check.watch_socket_folder = false;
  start_primary(quick_check);

  SingleInstanceOptions short_patience;
  short_patience.hand_over_patience = 300ms;
  auto second = SingleInstance::acquire(dir, dir, {{"vesk"}, "/"}, nullptr, short_patience);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().lock_held) << second.error().text;

  fs::remove(socket);
  SingleInstanceOptions long_patience;
  long_patience.hand_over_patience = 60s;
  auto third = SingleInstance::acquire(dir, dir, {{"vesk", "third"}, "/"}, nullptr, long_patience);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(*third, nullptr);
  ASSERT_TRUE(wait_for(1, 0));
}

// A launch that found the lock held and could not hand over becomes the first when the
// running instance ends meanwhile.
TEST_F(SingleInstanceTest, ALaunchWaitingForAnUnreachableInstanceTakesTheLockOnceItIsFree) {
  SingleInstanceOptions no_check;
  no_check.socket_check_interval = 1h;
  no_check.watch_socket_folder = false;
  start_primary(no_check);
  Obstruction obstruction(dir / kSocketName, Obstacle::removed);
  Launch launch(launch_setup());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(launch.ended()) << "the launch gave up at once";
  primary.reset();
  ASSERT_TRUE(eventually([&] { return agents().size() == 1; })) << "the launch did not become the agent";
  EXPECT_EQ(agents()[0], "agent " + std::to_string(launch.pid()));
  EXPECT_FALSE(launch.ended());
}

// The member removes the data folder, lock file and all, while the agent runs: the agent
// locks a new file once the removal is done, and a later launch hands over to it rather
// than locking one of its own.
TEST_F(SingleInstanceTest, TheLockIsMadeAnewWhenTheDataFolderIsRemoved) {
  const fs::path data = root / "data" / "ai.vesk.desktop";
  fs::create_directories(data);
  start_primary({}, data);
  std::ofstream(data / "state.json") << "{}";
  fs::remove_all(root / "data");
  auto held = [&] {
    const int fd = ::open((data / kLockName).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
  };
  ASSERT_TRUE(eventually(held)) << "no lock in the data folder again";
  EXPECT_TRUE(wait_for_log("single instance: " + (data / kLockName).native() + " was gone; locked anew"));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto later = SingleInstance::acquire(data, dir, {{"vesk", "later"}, "/"}, nullptr);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(*later, nullptr) << "a later launch became a second agent";
  EXPECT_TRUE(wait_for(1, 0));
}

// Agents of two data folders given one runtime folder: the later one leaves the first's
// socket alone rather than the two pushing each other out without end, and listens once
// the first has ended.
TEST_F(SingleInstanceTest, AnAgentOfAnotherDataFolderLeavesTheRunningAgentsSocketAlone) {
  const fs::path other_data = root / "other-data";
  fs::create_directory(other_data);
  std::atomic<int> other_received{0};
  auto other = SingleInstance::acquire(other_data, dir, {{"vesk"}, "/"}, [&](LaunchMessage) { ++other_received; });
  ASSERT_TRUE(other) << other.error().text;
  ASSERT_NE(*other, nullptr) << "the data folders share no lock";
  EXPECT_TRUE(wait_for_log("single instance: another agent listens at " + (dir / kSocketName).native()));
  std::this_thread::sleep_for(2s);

  Launch launch(launch_setup());
  EXPECT_EQ(launch.wait(), 0);
  EXPECT_TRUE(wait_for(1, 0)) << "the running agent did not get the launch";
  EXPECT_EQ(other_received, 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) { return line.find("listening again") != std::string::npos; }),
              0);
    EXPECT_EQ(logs.size(), 1u) << logs.back();
  }

  primary.reset();
  EXPECT_TRUE(eventually([&] {
    const int fd = connect_to(dir / kSocketName);
    if (fd < 0) return false;
    const std::string bytes = valid_message();
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    const bool taken = ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    ::close(fd);
    return taken && eventually([&] { return other_received == 1; });
  })) << "the other agent never listened";
}

// Peers that hold a connection open, trickle bytes or send far too much are read side by
// side with a real launch, which hands over while they are all still connected. Their own
// deadline is lengthened so that none of them is cut off before the launch is done.
TEST_F(SingleInstanceTest, SilentTricklingAndOversizedPeersDoNotHoldUpARealLaunch) {
  SingleInstanceOptions patient;
  patient.peer_deadline = 300s;
  const fs::path socket = dir / kSocketName;

  struct Case {
    const char* name;
    int silent_peers;
    bool trickle;
    bool oversized;
  } cases[] = {
      {"200 silent peers", 200, false, false},
      {"a peer that sends a byte every 1.5 s", 0, true, false},
      {"a 1 MiB message", 0, false, true},
      {"all of them at once", 200, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_primary(patient);
    std::vector<int> silent;
    for (int i = 0; i < c.silent_peers; ++i) {
      silent.push_back(connect_to(socket));
      ASSERT_GE(silent.back(), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> trickled{0};
    std::atomic<bool> trickle_cut{false};
    std::thread trickle;
    if (c.trickle) {
      trickle = std::thread([&, fd = connect_to(socket)] {
        std::string bytes = valid_message();
        for (std::size_t i = 0; i < bytes.size() && !stop; ++i) {
          if (::send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1) {
            trickle_cut = true;
            break;
          }
          ++trickled;
          for (int t = 0; t < 15 && !stop; ++t) std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
      });
      ASSERT_TRUE(eventually([&] { return trickled > 0; }));
    }
    std::atomic<bool> oversized_done{false};
    std::thread oversized;
    if (c.oversized) {
      oversized = std::thread([&, fd = connect_to(socket)] {
        std::string bytes = "VSK1" + std::string(1024 * 1024, 'a');
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
        oversized_done = true;
      });
    }

    std::size_t before = received_count();
    Launch::Setup setup = launch_setup();
    setup.args = {"real"};
    Launch launch(setup);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return received.size() > before; })) << "no hand-over";
      EXPECT_EQ(received.back().args.back(), "real");
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(received_at.back() - launch.started());
      std::cout << "hand-over beside " << c.name << ": " << took.count() << " ms from the launch's start" << std::endl;
    }
    EXPECT_EQ(launch.wait(), 0);
    for (int fd : silent) EXPECT_FALSE(closed_by_peer(fd)) << "a silent peer was cut off";
    EXPECT_FALSE(trickle_cut) << "the trickling peer was cut off";
    if (c.oversized) {
      EXPECT_TRUE(eventually([&] { return oversized_done.load(); }));
      EXPECT_TRUE(wait_for_log("single instance: message larger than 65536 bytes"));
    }
    stop = true;
    if (trickle.joinable()) trickle.join();
    if (oversized.joinable()) oversized.join();
    for (int fd : silent) ::close(fd);
  }
}

// The deadline is for the whole message: a peer that keeps sending a byte now and then is cut
// off as surely as one that sends nothing.
TEST_F(SingleInstanceTest, APeerGetsTwoSecondsForItsWholeMessage) {
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickling" : "silent");
    int fd = connect_to(dir / kSocketName);
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    bool cut = false;
    while (!cut && Clock::now() - start < 60s) {
      if (trickle && ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) cut = true;
      cut = cut || closed_by_peer(fd);
      std::this_thread::sleep_for(300ms);
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "the peer kept its connection";
    EXPECT_GE(Clock::now() - start, 2s);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "single instance: a peer sent no whole launch message within 2000 ms"),
            2);
  EXPECT_TRUE(received.empty());
}

// Fifty launches let go at the same instant: one becomes the agent and every other hands
// over to it.
TEST_F(SingleInstanceTest, FiftyLaunchesAtOnceLeaveExactlyOneAgent) {
  primary.reset();
  constexpr int kLaunches = 50;
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<Launch>> launches;
  for (int i = 0; i < kLaunches; ++i) {
    Launch::Setup setup = launch_setup();
    setup.args = {std::to_string(i)};
    setup.start_gate = gate[0];
    launches.push_back(std::make_unique<Launch>(setup));
  }
  const std::string go(kLaunches, 'g');
  ASSERT_EQ(::write(gate[1], go.data(), go.size()), kLaunches);
  ::close(gate[0]);
  ::close(gate[1]);

  auto ended = [&] {
    int n = 0;
    for (auto& l : launches) n += l->ended().has_value();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return ended() == kLaunches - 1; }, 120s)) << ended() << " launches ended";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ended(), kLaunches - 1);

  auto agent_lines = agents();
  ASSERT_EQ(agent_lines.size(), 1u);
  // Each launch is acknowledged before the agent notes it.
  std::set<std::string> handed_over;
  eventually([&] {
    handed_over.clear();
    for (auto& line : lines_of(events))
      if (line.starts_with("launch ")) handed_over.insert(line.substr(7));
    return handed_over.size() >= std::size_t(kLaunches - 1);
  });
  for (int i = 0; i < kLaunches; ++i) {
    Launch& l = *launches[i];
    if (!l.ended()) {
      EXPECT_EQ(agent_lines[0], "agent " + std::to_string(l.pid()));
      EXPECT_FALSE(handed_over.contains(std::to_string(i)));
    } else {
      EXPECT_EQ(l.ended(), 0) << "launch " << i;
      EXPECT_TRUE(handed_over.contains(std::to_string(i))) << "launch " << i;
    }
  }
  EXPECT_EQ(handed_over.size(), std::size_t(kLaunches - 1));
}

}  // namespace
