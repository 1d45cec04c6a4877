// The token store an engine reads: the one of its environment, never another engine's.
#include "sync/tokens.h"

#include "base/runtime.h"
#include "support/fake_secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vesk::sync {
namespace {

std::unique_ptr<engine::Engine> engine_with(platform::SecretStore* store) {
  return std::make_unique<engine::Engine>(nullptr, "/nonexistent", nullptr, engine::EngineEnv{.secrets = store});
}

TEST(Tokens, EachEngineReadsItsOwnStore) {
  testing::FakeSecretStore a, b;
  a.items[{"ai.vesk.desktop", "m"}] = "token-a";
  b.items[{"ai.vesk.desktop", "m"}] = "token-b";
  auto first = engine_with(&a);
  EXPECT_EQ(read_member_token(*first, "m").value(), std::optional<std::string>("token-a"));
  first.reset();
  // A new engine, maybe where the old one lived, keeps nothing of it.
  auto second = engine_with(&b);
  EXPECT_EQ(read_member_token(*second, "m").value(), std::optional<std::string>("token-b"));
}

TEST(Tokens, AnEngineWithoutAStoreHasNoTokenAsWithoutASecretService) {
  auto e = engine_with(nullptr);
  auto read = read_member_token(*e, "m");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "keyring unavailable: no secret store");
}

// A store with a waitless read: what each started read is answered with, from a thread of
// the store's own, and how often each kind of read ran.
class StartingStore : public testing::FakeSecretStore {
 public:
  enum class Answer { NotStarted, Secret, CannotTell, Never };
  Answer answer = Answer::Secret;
  std::string started_secret = "token-started";

  bool start_read(std::string_view, std::string_view,
                  std::move_only_function<void(std::optional<platform::SecretRead>)> done) override {
    std::lock_guard g(mu_);
    ++starts_;
    switch (answer) {
      case Answer::NotStarted: return false;
      case Answer::Never: parked_ = std::move(done); return true;
      case Answer::Secret:
        answerers_.emplace_back([d = std::move(done), s = started_secret]() mutable { d(platform::SecretRead{s}); });
        return true;
      case Answer::CannotTell:
        answerers_.emplace_back([d = std::move(done)]() mutable { d(std::nullopt); });
        return true;
    }
    return false;
  }
  void abandon_reads() override {
    std::lock_guard g(mu_);
    ++abandons_;
    parked_ = nullptr;
  }
  int starts() const {
    std::lock_guard g(mu_);
    return starts_;
  }
  int abandons() const {
    std::lock_guard g(mu_);
    return abandons_;
  }
  ~StartingStore() override {
    for (auto& t : answerers_) t.join();
  }

 private:
  mutable std::mutex mu_;
  int starts_ = 0;
  int abandons_ = 0;
  std::move_only_function<void(std::optional<platform::SecretRead>)> parked_;
  std::vector<std::thread> answerers_;
};

using TokenRead = std::expected<std::optional<std::string>, std::string>;

// Runs one await_member_token on a run time of its own, the clock moved by `drive` while
// it waits.
TokenRead await_token(engine::Engine& engine, const std::function<void()>& drive = {}) {
  rt::Runtime runtime(1);
  std::promise<TokenRead> result;
  auto got = result.get_future();
  // What the coroutine uses comes as its parameters, kept in its frame: the temporary
  // lambda's captures would end with this statement.
  rt::spawn(runtime.executor(), [](engine::Engine& e, std::promise<TokenRead>& out) -> rt::awaitable<void> {
    out.set_value(co_await await_member_token(e, "m"));
  }(engine, result));
  if (drive) drive();
  return got.get();
}

TEST(Tokens, AWaitlessReadAnswersWithoutTheFullRead) {
  struct Case {
    const char* name;
    StartingStore::Answer answer;
    std::optional<std::string> token;
    std::size_t full_reads;
  };
  const Case cases[] = {
      {"answered by the store", StartingStore::Answer::Secret, "token-started", 0},
      {"the store cannot tell: the full read", StartingStore::Answer::CannotTell, "token-full", 1},
      {"the store has no waitless read", StartingStore::Answer::NotStarted, "token-full", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartingStore store;
    store.answer = c.answer;
    store.items[{"ai.vesk.desktop", "m"}] = "token-full";
    auto e = engine_with(&store);
    auto read = await_token(*e);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.token);
    EXPECT_EQ(store.reads(), c.full_reads);
    EXPECT_EQ(store.starts(), 1);
    EXPECT_EQ(store.abandons(), 0);
  }
}

// A store that never answers holds the tick no longer than a bus call would: the read
// fails as a timed-out call does, and the store is told to give the read up.
TEST(Tokens, AStoreThatNeverAnswersFailsTheReadAfterABusCallsLimit) {
  StartingStore store;
  store.answer = StartingStore::Answer::Never;
  rt::DrivenClock clock;
  auto e = std::make_unique<engine::Engine>(nullptr, "/nonexistent", nullptr,
                                            engine::EngineEnv{.clock = &clock, .secrets = &store});
  auto read = await_token(*e, [&] {
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(60)));
    clock.advance(std::chrono::seconds(24));
    EXPECT_EQ(store.abandons(), 0) << "given up before the limit";
    clock.advance(std::chrono::seconds(1));
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "could not read the keyring: Timeout was reached");
  EXPECT_EQ(store.abandons(), 1);
  EXPECT_EQ(store.reads(), 0u) << "a full read after the limit would wait as long again";
}

}  // namespace
}  // namespace vesk::sync
