#include "engine/engine.h"

#include "engine_fixture.h"

namespace vesk::engine {
namespace {

using testing::at;
using testing::EngineTest;

TEST_F(EngineTest, SignInStamp) {
  auto e = load();
  auto stamp_now = [&] {
    auto st = e->state.lock();
    return capture_sign_in(*st, e->status);
  };
  auto same = [&](const SignInStamp& s) {
    auto st = e->state.lock();
    return is_same_sign_in(s, *st, e->status);
  };

  SignInStamp none = stamp_now();
  EXPECT_EQ(none, (SignInStamp{std::nullopt, 0}));
  EXPECT_TRUE(same(none));

  e->status.lock()->sign_in_generation = 1;
  EXPECT_FALSE(same(none));  // only the generation moved on

  e->state.lock()->member_id = "m-1";
  SignInStamp m1 = stamp_now();
  EXPECT_EQ(m1, (SignInStamp{"m-1", 1}));
  EXPECT_TRUE(same(m1));
  e->state.lock()->member_id = "M-1";
  EXPECT_FALSE(same(m1));  // only the member id differs (case counts)
  e->state.lock()->member_id.reset();
  EXPECT_FALSE(same(m1));
}

TEST_F(EngineTest, TouchMomentRecordsNowAndCollapsesWakeUps) {
  auto e = load();
  clock->set_wall(at("2025-03-04T07:30:00Z"));
  touch_moment(*e);
  clock->set_wall(at("2025-03-04T07:31:00Z"));
  touch_moment(*e);
  EXPECT_EQ(*e->moment.lock(), at("2025-03-04T07:31:00Z"));
  EXPECT_TRUE(e->moment_changed.try_wait());
  EXPECT_FALSE(e->moment_changed.try_wait());
  EXPECT_FALSE(e->changed.try_wait());
}

TEST(NamedLock, UnwindingWhileHeldIsFatalWithTheLocksName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Locked<int> state("state lock", 0);
  EXPECT_DEATH(
      {
        try {
          auto g = state.lock();
          *g = 1;
          throw std::runtime_error("half done");
        } catch (...) {}
      },
      "^state lock\n");
  // Without an unwind the lock is an ordinary one.
  { *state.lock() = 2; }
  EXPECT_EQ(state.copy(), 2);
}

}  // namespace
}  // namespace vesk::engine
