#include "base/async.h"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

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
  auto received = run_on_pool<std::vector<std::pair<int, int>>>([&]() -> awaitable<std::vector<std::pair<int, int>>> {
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
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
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
  ASSERT_TRUE(tx.send(42));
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

// ---- Cancellation races -------------------------------------------------------------
//
// Waits raced against timers with `||` on a context run by several threads, with the
// wake-ups coming from other threads. Each coroutine runs on its own strand, which is what
// Asio asks of a coroutine that emits cancellation. Best run under AddressSanitizer.

// An io_context served by several threads until it is destroyed.
class ThreadedContext {
 public:
  explicit ThreadedContext(int threads) : work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ThreadedContext() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

awaitable<bool> timer_wins(std::chrono::microseconds d, awaitable<void> wait) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto r = co_await (std::move(wait) || t.async_wait(asio::use_awaitable));
  co_return r.index() == 1;
}

TEST(CancellationRace, ReceiveRacingATimerLosesNoItem) {
  ThreadedContext ctx(4);
  constexpr int kRounds = 150, kSenders = 3, kEach = 40;
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([s, sender = tx] {
        for (int i = 0; i < kEach; ++i) {
          ASSERT_TRUE(sender.send(s * kEach + i));
          if (i % 4 == 0) std::this_thread::yield();
        }
      });
    tx = Sender<int>();
    auto fut = asio::co_spawn(
        asio::make_strand(ctx.io()),
        [&rx, round]() -> awaitable<long> {
          long sum = 0;
          for (int n = 0;; ++n) {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds((n + round) % 5 * 20));
            auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
            if (r.index() == 1) continue;
            auto item = std::get<0>(std::move(r));
            if (!item) break;  // every sender is gone and the queue is drained
            sum += *item + 1;
          }
          co_return sum;
        },
        asio::use_future);
    for (auto& t : senders) t.join();
    // A wake-up lost to a cancelled receive would leave the loop waiting for ever.
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready) << "round " << round;
    constexpr long kAll = static_cast<long>(kSenders * kEach) * (kSenders * kEach + 1) / 2;
    ASSERT_EQ(fut.get(), kAll) << "round " << round;
  }
}

TEST(CancellationRace, ReceiverDestroyedRightAfterATimedOutReceive) {
  ThreadedContext ctx(4);
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = make_channel<std::string>();
    auto held = std::make_shared<std::optional<Receiver<std::string>>>(std::move(rx));
    std::atomic<bool> go{false};
    std::thread sender([&go, s = std::move(tx)] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i)
        if (!s.send(std::string(64, 'x'))) break;  // the receiver went away
    });
    auto fut = asio::co_spawn(
        asio::make_strand(ctx.io()),
        [held, &go, round]() -> awaitable<void> {
          go = true;
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(round % 7 * 5));
          co_await ((*held)->recv() || t.async_wait(asio::use_awaitable));
          held->reset();  // the receiver and its channel go while the sender still sends
        },
        asio::use_future);
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    fut.get();
    sender.join();
  }
}

// A wait that loses its race to a timer ends without an exception, and the notification
// that comes after it still reaches the next wait.
TEST(Notifier, AWaitOrAbortThatLosesReturnsAbortedAndKeepsTheNextNotification) {
  Notifier n;
  auto [was_aborted, was_thrown, next_woke] =
      run_on_pool<std::tuple<bool, bool, bool>>([&]() -> awaitable<std::tuple<bool, bool, bool>> {
        bool aborted = false, thrown = false;
        auto waiter = [&]() -> awaitable<void> {
          try {
            aborted = co_await n.wait_or_abort() == asio::error::operation_aborted;
          } catch (...) {
            thrown = true;
          }
        };
        asio::steady_timer timeout(co_await asio::this_coro::executor, 10ms);
        auto r = co_await (waiter() || timeout.async_wait(asio::use_awaitable));  // the timer wins
        EXPECT_EQ(r.index(), 1u);
        n.notify();
        ErrorCode next = co_await n.wait_or_abort();
        co_return std::tuple{aborted, thrown, !next};
      });
  EXPECT_TRUE(was_aborted);
  EXPECT_FALSE(was_thrown);
  EXPECT_TRUE(next_woke);
  EXPECT_FALSE(n.try_wait());
}

TEST(CancellationRace, NotifierWaitRacingATimerMissesNoNotification) {
  ThreadedContext ctx(4);
  constexpr int kRounds = 2000;
  Notifier n;
  std::atomic<int> acked{-1};
  std::atomic<bool> give_up{false};
  auto fut = asio::co_spawn(
      asio::make_strand(ctx.io()),
      [&]() -> awaitable<void> {
        for (int round = 0; round < kRounds && !give_up; ++round) {
          for (int n_try = 0; !give_up; ++n_try)
            if (!co_await timer_wins(std::chrono::microseconds(n_try % 4 * 10), n.wait())) break;
          acked = round;
        }
      },
      asio::use_future);
  for (int round = 0; round < kRounds; ++round) {
    n.notify();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (acked < round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (acked < round) {
      give_up = true;
      ADD_FAILURE() << "notification " << round << " was lost";
      break;
    }
  }
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  fut.get();
  EXPECT_FALSE(n.try_wait());  // each notification woke exactly one wait
}

TEST(CancellationRace, LockRacingATimerNeverLeaksTheMutex) {
  ThreadedContext ctx(4);
  AsyncMutex m;
  std::atomic<int> inside{0}, most{0}, held{0};
  std::vector<std::future<void>> tasks;
  for (int c = 0; c < 6; ++c)
    tasks.push_back(asio::co_spawn(
        asio::make_strand(ctx.io()),
        [&, c]() -> awaitable<void> {
          for (int i = 0; i < 300; ++i) {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds((i + c) % 3 * 15));
            auto r = co_await (m.lock() || t.async_wait(asio::use_awaitable));
            if (r.index() != 0) continue;
            auto guard = std::get<0>(std::move(r));
            int now = ++inside;
            most = std::max(most.load(), now);
            ++held;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            --inside;
          }
        },
        asio::use_future));
  for (auto& f : tasks) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    f.get();
  }
  EXPECT_EQ(most, 1);
  EXPECT_GT(held, 0);
  EXPECT_FALSE(m.is_locked());
}

TEST(CancellationRace, ReplyWaitRacingATimerAndItsCompletion) {
  ThreadedContext ctx(4);
  for (int round = 0; round < 500; ++round) {
    auto [tx, rx] = make_reply();
    std::thread completer([t = std::move(tx)]() mutable { t.complete(); });
    auto fut = asio::co_spawn(
        asio::make_strand(ctx.io()),
        [waiter = rx, round]() mutable -> awaitable<int> {
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(round % 5 * 10));
          auto r = co_await (waiter.wait() || t.async_wait(asio::use_awaitable));
          co_return r.index() == 0 ? (std::get<0>(r) ? 1 : 0) : 2;
        },
        asio::use_future);
    completer.join();
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    EXPECT_NE(fut.get(), 0) << "a completed reply read as dropped";
    EXPECT_TRUE(rx.completed());
  }
}

// ---- A wake-up that meets a cancellation ----------------------------------------------
//
// On one thread, step by step: the wait is parked, a wake-up is handed to it (its
// completion is queued), then the wait is cancelled before that completion runs. The
// cancelled wait must take nothing, so a `||` that drops its result loses nothing.

struct SteppedWait {
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool finished = false;
  bool aborted = false;

  template <class T>
  void spawn(awaitable<T> wait) {
    asio::co_spawn(io, std::move(wait),
                   asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e, auto&&...) {
                     finished = true;
                     aborted = e != nullptr;
                   }));
    settle();
  }
  void spawn(awaitable<void> wait) {
    asio::co_spawn(io, std::move(wait), asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e) {
                     finished = true;
                     aborted = e != nullptr;
                   }));
    settle();
  }
  void settle() {
    io.restart();
    io.poll();
  }
  // Runs `wake` and then the cancellation inside the context, where Asio delivers a
  // cancellation at once, so the completion `wake` queued has not run yet.
  void wake_then_cancel(std::function<void()> wake) {
    asio::post(io, [this, wake = std::move(wake)] {
      wake();
      cancel.emit(asio::cancellation_type::terminal);
    });
    settle();
  }
};

TEST(WakeMeetsCancellation, ReceiveLeavesTheItemQueued) {
  SteppedWait w;
  auto [tx, rx] = make_channel<int>();
  std::optional<int> got{-1};
  asio::co_spawn(w.io, rx.recv(),
                 asio::bind_cancellation_slot(w.cancel.slot(), [&](std::exception_ptr, std::optional<int> v) {
                   w.finished = true;
                   got = v;
                 }));
  w.settle();
  ASSERT_FALSE(w.finished);
  w.wake_then_cancel([&tx] { ASSERT_TRUE(tx.send(7)); });
  ASSERT_TRUE(w.finished);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(rx.try_recv(), 7);
}

TEST(WakeMeetsCancellation, NotifierKeepsTheNotification) {
  SteppedWait w;
  Notifier n;
  w.spawn(n.wait());
  ASSERT_FALSE(w.finished);
  w.wake_then_cancel([&n] { n.notify(); });
  ASSERT_TRUE(w.finished);
  EXPECT_TRUE(w.aborted);
  EXPECT_TRUE(n.try_wait());
}

TEST(WakeMeetsCancellation, MutexIsPassedOnNotKeptByTheCancelledWaiter) {
  SteppedWait w;
  AsyncMutex m;
  auto first = m.try_lock();
  w.spawn(m.lock());
  ASSERT_FALSE(w.finished);
  w.wake_then_cancel([&first] { first.release(); });  // hands the mutex to the parked waiter
  ASSERT_TRUE(w.finished);
  EXPECT_TRUE(w.aborted);
  EXPECT_FALSE(m.is_locked());
}

TEST(WakeMeetsCancellation, CancelledBeforeAnyWakeUp) {
  SteppedWait w;
  Notifier n;
  w.spawn(n.wait());
  w.wake_then_cancel([] {});
  ASSERT_TRUE(w.finished);
  EXPECT_TRUE(w.aborted);
  n.notify();  // nobody waits any more: it stays pending
  EXPECT_TRUE(n.try_wait());
}

// ---- The end of a context, a channel or a receiver --------------------------------------

// Marks when the coroutine frame that holds it is destroyed.
struct FrameWatch {
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  struct Mark {
    explicit Mark(std::shared_ptr<std::atomic<bool>> g) : gone(std::move(g)) {}
    Mark(Mark&&) = default;
    ~Mark() {
      if (gone) *gone = true;
    }
    std::shared_ptr<std::atomic<bool>> gone;
  };
  Mark mark() const { return Mark{gone}; }
};

TEST(ContextEnd, DestroyingTheContextDropsEveryParkedWait) {
  Notifier n;
  AsyncMutex m;
  auto held = m.try_lock();
  auto [tx, rx] = make_channel<int>();
  auto [reply, waiter] = make_reply();
  std::vector<FrameWatch> watches(4);
  auto io = std::make_unique<asio::io_context>();
  auto park = [&](int i, std::function<awaitable<void>()> wait) {
    asio::co_spawn(
        *io, [mark = watches[i].mark(), wait = std::move(wait)]() -> awaitable<void> { co_await wait(); },
        asio::detached);
  };
  park(0, [&]() -> awaitable<void> { co_await n.wait(); });
  park(1, [&]() -> awaitable<void> { auto g = co_await m.lock(); });
  park(2, [&]() -> awaitable<void> { co_await rx.recv(); });
  park(3, [&]() -> awaitable<void> { co_await waiter.wait(); });
  io->poll();
  for (auto& w : watches) ASSERT_FALSE(*w.gone);
  io.reset();
  for (std::size_t i = 0; i < watches.size(); ++i) EXPECT_TRUE(*watches[i].gone) << "wait " << i;
  // The primitives outlive the context and still work.
  n.notify();
  EXPECT_TRUE(n.try_wait());
  held.release();
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(rx.try_recv(), 1);
}

TEST(ContextEnd, AHandOverWhoseCompletionIsDroppedIsGivenBack) {
  Notifier n;
  AsyncMutex m;
  auto held = m.try_lock();
  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(*io, n.wait(), asio::detached);
  asio::co_spawn(
      *io, [&]() -> awaitable<void> { auto g = co_await m.lock(); }, asio::detached);
  io->poll();
  n.notify();  // both completions are queued on a context that never runs again
  held.release();
  io.reset();
  EXPECT_TRUE(n.try_wait());
  EXPECT_FALSE(m.is_locked());
}

TEST(ChannelEnd, ClosingTheReceiverEndsAWaitingReceive) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  std::optional<std::optional<int>> got;
  asio::co_spawn(io, rx.recv(), [&](std::exception_ptr, std::optional<int> v) { got = v; });
  io.poll();
  ASSERT_FALSE(got);
  rx.close();
  io.restart();
  io.poll();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_FALSE(tx.send(1));
  tx = Sender<int>();  // the last sender goes after the receiver: nothing to wake
}

TEST(ChannelEnd, EveryWaiterLearnsOfTheEnd) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  int ended = 0;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(io, rx.recv(), [&](std::exception_ptr, std::optional<int> v) {
      if (!v) ++ended;
    });
  io.poll();
  tx = Sender<int>();
  io.restart();
  io.poll();
  EXPECT_EQ(ended, 2);
}

TEST(Reply, EveryWaiterLearnsTheOutcome) {
  asio::io_context io;
  auto [tx, rx] = make_reply();
  ReplyWaiter other = rx;
  int completed = 0;
  for (auto* w : {&rx, &other}) asio::co_spawn(io, w->wait(), [&](std::exception_ptr, bool ok) { completed += ok; });
  io.poll();
  tx.complete();
  io.restart();
  io.poll();
  EXPECT_EQ(completed, 2);
}

}  // namespace
}  // namespace vesk::async
