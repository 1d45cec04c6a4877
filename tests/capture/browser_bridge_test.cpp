// The agent's socket for the browsers' native hosts, with this test standing in for a host
// (our side of the protocol only; the real browser's tests are in tests/app): what the
// bridge takes from whom, and how a read ends.
#include "linux/browser_bridge.h"
#include "capture/browser_extension.h"
#include "support/host_socket.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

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
    auto answered = std::async(std::launch::async, [&] {
      nlohmann::json q = host.next_json();
      if (q.is_object()) {
        EXPECT_TRUE(host.send(answer(q["id"].get<std::uint64_t>())));
      }
    });
    BrowserRead read = bridge_->read(getppid(), false, SteadyClock::now() + limit);
    answered.wait();
    return read;
  }

  // Connects and says hello, and waits until the bridge has it.
  std::unique_ptr<StandInHost> greeted_host(long browser_pid) {
    auto host = std::make_unique<StandInHost>(socket_);
    EXPECT_TRUE(host->connected());
    EXPECT_TRUE(host->send(capture::host_hello(browser_pid)));
    const auto deadline = SteadyClock::now() + 10s;
    while (SteadyClock::now() < deadline && seen_count() == 0) std::this_thread::sleep_for(10ms);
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

}  // namespace
}  // namespace vesk::platform::linux_impl
