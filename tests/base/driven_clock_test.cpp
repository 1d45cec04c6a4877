#include "base/async.h"
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// A notification racing a sleep of `length` on its own thread; the future gives the
// index of the winner.
struct Race {
  Race(std::chrono::nanoseconds length) {
    done = boost::asio::co_spawn(
        io,
        [this, length]() -> rt::awaitable<std::size_t> {
          auto r = co_await (wake.wait() || rt::sleep_until(clock, clock.mono_now() + length));
          co_return r.index();
        },
        boost::asio::use_future);
    runner = std::thread([this] { io.run(); });
  }
  ~Race() { runner.join(); }

  rt::DrivenClock clock;
  async::Notifier wake;
  boost::asio::io_context io;
  std::future<std::size_t> done;
  std::thread runner;
};

// A sleep that loses a race ends at once and leaves no sleeper behind.
TEST(DrivenClockTest, CancelledSleepIsUnparked) {
  Race race(1h);
  auto& [clock, wake, io, done, runner] = race;
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.parks(), 1u);
  wake.notify();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the race waited for the sleep";
  EXPECT_EQ(done.get(), 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(DrivenClockTest, SleepThatWinsStillCompletes) {
  Race race(5s);
  auto& [clock, wake, io, done, runner] = race;
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 1u);
  EXPECT_FALSE(wake.try_wait()) << "the losing wait took no notification";
}

}  // namespace
}  // namespace vesk
