#include "base/async.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs `body` on a multi-threaded pool and returns its result.
template <class T>
T run_on_pool(std::function<awaitable<T>()> body) {
  asio::thread_pool pool(4);
  auto fut = asio::co_spawn(pool, body(), asio::use_future);
  T out = fut.get();
  pool.join();
  return out;
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Notifier, PendingPermitsCollapseIntoOne) {
  Notifier n;
  n.notify();
  n.notify();
  int woken = run_on_pool<int>([&]() -> awaitable<int> {
    co_await n.wait();  // the pending permit: returns at once
    asio::steady_timer timeout(co_await asio::this_coro::executor, 50ms);
    auto r = co_await (n.wait() || timeout.async_wait(asio::use_awaitable));
    co_return r.index() == 0 ? 2 : 1;
  });
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(n.try_wait());
}

TEST(Notifier, WakesAWaiterFromAnotherThread) {
  Notifier n;
  std::atomic<bool> waiting{false};
  asio::thread_pool pool(2);
  auto fut = asio::co_spawn(
      pool,
      [&]() -> awaitable<bool> {
        waiting = true;
        co_await n.wait();
        co_return true;
      },
      asio::use_future);
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(10ms);
  std::thread([&] { n.notify(); }).join();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  // The wake-up went to the waiter, none is left pending.
  EXPECT_FALSE(n.try_wait());
  pool.join();
}

TEST(Notifier, OneNotificationWakesOneOfTwoWaiters) {
  Notifier n;
  std::atomic<int> woken{0};
  asio::io_context io;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          co_await n.wait();
          ++woken;
        },
        asio::detached);
  io.run_for(20ms);
  n.notify();
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(woken, 1);
  n.notify();
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(woken, 2);
}

TEST(Notifier, CancelledWaitDoesNotSwallowTheNextNotification) {
  Notifier n;
  bool got = run_on_pool<bool>([&]() -> awaitable<bool> {
    asio::steady_timer timeout(co_await asio::this_coro::executor, 10ms);
    co_await (n.wait() || timeout.async_wait(asio::use_awaitable));  // the timer wins
    n.notify();
    co_return n.try_wait();
  });
  EXPECT_TRUE(got);
}

TEST(Channel, ManyProducersOneReceiverInOrderPerProducer) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int kProducers = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  tx = Sender<std::pair<int, int>>();  // the test keeps no sender: the end comes when they finish
  auto received = run_on_pool<std::vector<std::pair<int, int>>>(
      [&]() -> awaitable<std::vector<std::pair<int, int>>> {
        std::vector<std::pair<int, int>> got;
        while (auto item = co_await rx.recv()) got.push_back(*item);
        co_return got;
      });
  for (auto& t : producers) t.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : received) {
    EXPECT_EQ(i, next[p]) << "producer " << p;
    next[p] = i + 1;
  }
}

TEST(Channel, SendNeverBlocksAndFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send("x"));  // unbounded
  EXPECT_EQ(rx.try_recv(), "x");
  rx.close();
  auto back = tx.send("returned");
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "returned");

  auto [tx2, rx2] = make_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_EQ(tx2.send(5).error(), 5);
}

TEST(Channel, DrainsBeforeReportingTheEnd) {
  auto [tx, rx] = make_channel<int>();
  tx.send(1);
  tx.send(2);
  tx = Sender<int>();
  auto got = run_on_pool<std::vector<int>>([&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(Channel, WaitingReceiverWakesOnSend) {
  auto [tx, rx] = make_channel<int>();
  asio::thread_pool pool(2);
  auto fut = asio::co_spawn(pool, rx.recv(), asio::use_future);
  std::this_thread::sleep_for(10ms);
  tx.send(42);
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fut.get(), 42);
  pool.join();
}

TEST(Reply, CompletedDroppedAndAbandoned) {
  {
    auto [tx, rx] = make_reply();
    tx.complete();
    EXPECT_TRUE(run_on_pool<bool>([&]() -> awaitable<bool> { co_return co_await rx.wait(); }));
  }
  {
    auto [tx, rx] = make_reply();
    { auto dropped = std::move(tx); }
    EXPECT_FALSE(run_on_pool<bool>([&]() -> awaitable<bool> { co_return co_await rx.wait(); }));
  }
  {
    // A waiter that gave up at its deadline; completing later is harmless.
    auto [tx, rx] = make_reply();
    auto timed_out = run_on_pool<bool>([&]() -> awaitable<bool> {
      asio::steady_timer deadline(co_await asio::this_coro::executor, 10ms);
      auto r = co_await (rx.wait() || deadline.async_wait(asio::use_awaitable));
      co_return r.index() == 1;
    });
    EXPECT_TRUE(timed_out);
    tx.complete();
    EXPECT_TRUE(rx.completed());
  }
  {
    // Completed from another thread while waited on.
    auto [tx, rx] = make_reply();
    asio::thread_pool pool(2);
    auto fut = asio::co_spawn(pool, rx.wait(), asio::use_future);
    std::this_thread::sleep_for(10ms);
    std::thread([t = std::move(tx)]() mutable { t.complete(); }).join();
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(fut.get());
    pool.join();
  }
}

TEST(AsyncMutex, OneHolderAtATime) {
  AsyncMutex m;
  std::atomic<int> inside{0}, most{0}, done{0};
  asio::thread_pool pool(4);
  for (int i = 0; i < 16; ++i)
    asio::co_spawn(
        pool,
        [&]() -> awaitable<void> {
          auto g = co_await m.lock();
          int now = ++inside;
          most = std::max(most.load(), now);
          co_await sleep_for(1ms);
          --inside;
          ++done;
        },
        asio::detached);
  pool.join();
  EXPECT_EQ(done, 16);
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(m.is_locked());

  auto held = m.try_lock();
  EXPECT_TRUE(held.owns());
  EXPECT_FALSE(m.try_lock().owns());
  held.release();
  EXPECT_TRUE(m.try_lock().owns());
}

}  // namespace
}  // namespace vesk::async
