#include "linux/single_instance.h"

#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using namespace vesk::platform::linux_desktop;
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

// A running first instance in a temporary runtime folder, recording what it is handed.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    previous_sink = vesk::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      logs.emplace_back(line);
      changed.notify_all();
    });
    auto first = SingleInstance::acquire(dir, {{"vesk"}, "/"}, [this](LaunchMessage m) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(m));
      changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(*first, nullptr);
    primary = std::move(*first);
  }
  void TearDown() override {
    primary.reset();
    vesk::set_log_sink(previous_sink);
    fs::remove_all(dir);
  }

  bool wait_for(std::size_t received_count, std::size_t log_count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return received.size() >= received_count && logs.size() >= log_count;
    });
  }

  // Sends raw bytes as a client would and returns what came back.
  std::string send_raw(std::string_view bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / kSocketName).native();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  fs::path dir;
  std::unique_ptr<SingleInstance> primary;
  vesk::LogSink previous_sink;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LaunchMessage> received;
  std::vector<std::string> logs;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndFolder) {
  LaunchMessage second{{"vesk", "vesk://focus"}, "/home/member/work"};
  auto result = SingleInstance::acquire(dir, second, nullptr);
  ASSERT_TRUE(result) << result.error();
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
  // Open the folder and socket to everyone so only the peer check stands in the way.
  ::chmod(dir.c_str(), 0777);
  ::chmod((dir / kSocketName).c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / kSocketName).native();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    std::string bytes = valid_message();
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
  auto next = SingleInstance::acquire(dir, {{"vesk"}, "/"}, nullptr);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
}

}  // namespace
