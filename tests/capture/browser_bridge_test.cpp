// The agent's socket for the browsers' native hosts, with this test standing in for a host
// (our side of the protocol only; the real browser's tests are in tests/app): what the
// bridge takes from whom, and how a read ends.
#include "linux/browser/browser_bridge.h"
#include "capture/browser_extension.h"
#include "support/host_socket.h"
#include "support/socket_flood.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::BrowserRead;
using capture::BrowserTab;
using SteadyClock = std::chrono::steady_clock;

using StandInHost = test::HostSocket;

// An extension's answer: its profile's last focused window, with the focus or not.
std::string reply(std::uint64_t id, bool focused, const std::string& url) {
  return nlohmann::json{{"id", id}, {"focused", focused}, {"private", false}, {"url", url}}.dump();
}

// What the bridge makes of such an answer of a focused window.
BrowserRead tab(const std::string& url) { return BrowserTab{url, std::nullopt, capture::PrivateFlag::no}; }

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = BrowserBridge::listen(socket_, [this](std::string_view m) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(m);
    });
    ASSERT_TRUE(b) << b.error();
    bridge_ = std::move(*b);
  }

  // A read of the browser that started this test (the stand-in host's parent, as for a
  // real host), answered by `answer` (given the question's id) on another thread.
  BrowserRead read_answered(StandInHost& host, std::function<std::string(std::uint64_t)> answer,
                            std::chrono::milliseconds limit = 2000ms) {
    auto answered = answers(host, std::move(answer));
    BrowserRead read = bridge_->read(getppid(), false, SteadyClock::now() + limit);
    answered.wait();
    return read;
  }

  // The host answers its next question with `answer`, on another thread.
  static std::future<void> answers(StandInHost& host, std::function<std::string(std::uint64_t)> answer) {
    return std::async(std::launch::async, [&host, answer = std::move(answer)] {
      nlohmann::json q = host.next_json(std::chrono::seconds(20));
      if (q.is_object()) {
        EXPECT_TRUE(host.send(answer(q["id"].get<std::uint64_t>())));
      }
    });
  }

  // Connects and says hello, and waits until the bridge has it.
  std::unique_ptr<StandInHost> greeted_host(long browser_pid) {
    auto host = std::make_unique<StandInHost>(socket_);
    EXPECT_TRUE(host->connected());
    const std::size_t before = seen_count();
    EXPECT_TRUE(host->send(capture::host_hello(browser_pid)));
    const auto deadline = SteadyClock::now() + 10s;
    while (SteadyClock::now() < deadline && seen_count() == before) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    return host;
  }

  std::size_t seen_count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

  test::TempFolder dir_{"vesk-bridge"};
  const fs::path socket_ = dir_ / "ai.vesk.desktop.browser";
  std::unique_ptr<BrowserBridge> bridge_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(Bridge, TheSocketIsTheUsersAloneAndGoesWithTheBridge) {
  struct stat st {};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bridge_.reset();
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Bridge, WithoutAHostOfThatBrowserTheReadIsNotPermitted) {
  EXPECT_EQ(bridge_->read(getppid(), false, SteadyClock::now() + 1s), BrowserRead(capture::NotPermitted{}));
  auto host = greeted_host(getppid());
  EXPECT_TRUE(bridge_->any_host());
  // Another browser's window: this host does not answer for it.
  EXPECT_EQ(bridge_->read(getppid() + 100000, false, SteadyClock::now() + 1s), BrowserRead(capture::NotPermitted{}));
}

TEST_F(Bridge, AHostNamingABrowserThatDidNotStartItIsDropped) {
  auto host = greeted_host(getpid());  // itself, not its parent
  EXPECT_FALSE(bridge_->any_host());
  EXPECT_TRUE(host->closed_by_agent()) << "the bridge keeps the connection";
  EXPECT_EQ(bridge_->read(getpid(), false, SteadyClock::now() + 1s), BrowserRead(capture::NotPermitted{}));
}

TEST_F(Bridge, TheAnswerToTheQuestionIsTheRead) {
  auto host = greeted_host(getppid());
  // A title with a line feed in it is the title: the answer is one framed message.
  BrowserRead read = read_answered(*host, [](std::uint64_t id) {
    return nlohmann::json{
        {"id", id}, {"focused", true}, {"private", false}, {"url", "https://a.example/"}, {"title", "Two\nlines"}}
        .dump();
  });
  EXPECT_EQ(read, BrowserRead(BrowserTab{"https://a.example/", "Two\nlines", capture::PrivateFlag::no}));
  // The question asks for private addresses only when told to.
  auto asked = std::async(std::launch::async, [&] { return host->next_json(); });
  (void)bridge_->read(getppid(), true, SteadyClock::now() + 300ms);
  EXPECT_EQ(asked.get(), nlohmann::json::parse(R"({"id":2,"includePrivate":true})"));
}

TEST_F(Bridge, ALateAnAlienOrABrokenAnswerFails) {
  auto host = greeted_host(getppid());
  // Not answered within the limit: Failed at the limit, and the late answer goes nowhere.
  const auto t0 = SteadyClock::now();
  BrowserRead read = read_answered(
      *host,
      [](std::uint64_t id) {
        std::this_thread::sleep_for(600ms);
        return nlohmann::json{{"id", id}, {"focused", true}, {"private", false}, {"url", "https://late.example/"}}
            .dump();
      },
      300ms);
  EXPECT_EQ(read, BrowserRead(capture::Failed{}));
  EXPECT_LT(SteadyClock::now() - t0, 2s);
  // An answer to another question is no answer.
  read = read_answered(
      *host,
      [](std::uint64_t id) {
        return nlohmann::json{{"id", id + 7}, {"focused", true}, {"private", false}, {"url", "https://a.example/"}}
            .dump();
      },
      500ms);
  EXPECT_EQ(read, BrowserRead(capture::Failed{}));
  // A message that is not an answer ends the host's connection, and the read with it.
  read = read_answered(*host, [](std::uint64_t) { return std::string("[1,2]"); });
  EXPECT_EQ(read, BrowserRead(capture::Failed{}));
  EXPECT_FALSE(bridge_->any_host());
}

TEST_F(Bridge, EveryProfileOfTheBrowserIsAskedAndTheFocusedOneAnswers) {
  // Two profiles in one browser process: two hosts naming the same browser.
  auto first = greeted_host(getppid());
  auto second = greeted_host(getppid());
  struct Case {
    const char* label;
    bool first_focused, second_focused;
    BrowserRead want;
  };
  const Case cases[] = {
      {"the first profile's window in front", true, false, tab("https://one.example/")},
      {"the second profile's window in front", false, true, tab("https://two.example/")},
      {"neither (a window hidden from both)", false, false, capture::Failed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto one = answers(*first, [&](std::uint64_t id) { return reply(id, c.first_focused, "https://one.example/"); });
    auto two = answers(*second, [&](std::uint64_t id) { return reply(id, c.second_focused, "https://two.example/"); });
    EXPECT_EQ(bridge_->read(getppid(), false, SteadyClock::now() + 5s), c.want);
    one.wait();
    two.wait();
  }
  // A profile whose host no longer answers does not hold up the one in front.
  auto one = answers(*first, [](std::uint64_t id) { return reply(id, true, "https://one.example/"); });
  const auto t0 = SteadyClock::now();
  EXPECT_EQ(bridge_->read(getppid(), false, SteadyClock::now() + 20s), tab("https://one.example/"));
  EXPECT_LT(SteadyClock::now() - t0, 15s);
  (void)second->next_json(std::chrono::seconds(20));
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(Bridge, AThousandConnectionsOfAnotherProcessLeaveTheHostsTheirPlace) {
  // The session's usual soft limit, under which the agent once ran out of descriptors.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit usual = saved;
  usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  // A host that has answered before the flood.
  auto asked = greeted_host(getppid());
  ASSERT_EQ(read_answered(*asked, [](std::uint64_t id) { return reply(id, true, "https://asked.example/"); }),
            tab("https://asked.example/"));
  const int before = open_descriptors();

  // Another process of the member's: 1,000 connections, each naming its own parent (this
  // test) as its browser, which is true, all held open.
  test::SocketFlood flood(socket_, capture::native_frame(capture::host_hello(getpid())), 1000);
  EXPECT_EQ(flood.made(), 1000);

  // A host that comes after them is taken, and both hosts are read.
  auto later = greeted_host(getppid());
  auto first = answers(*asked, [](std::uint64_t id) { return reply(id, false, "https://asked.example/"); });
  auto second = answers(*later, [](std::uint64_t id) { return reply(id, true, "https://later.example/"); });
  EXPECT_EQ(bridge_->read(getppid(), false, SteadyClock::now() + 10s), tab("https://later.example/"));
  first.wait();
  second.wait();
  EXPECT_LT(open_descriptors(), before + 64) << "the bridge holds the flood's connections";
}

}  // namespace
}  // namespace vesk::platform::linux_impl
