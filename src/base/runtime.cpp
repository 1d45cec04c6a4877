#include "base/runtime.h"

#include "base/log.h"
#include "base/scheduling.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::rt {

namespace {

unsigned worker_count(unsigned asked) { return asked ? asked : std::max(1u, std::thread::hardware_concurrency()); }

// Named, so that a look at the process's threads (top -H, /proc) tells them apart.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// The concurrency hint of one thread spares the scheduler its wake-ups of other threads.
Runtime::Runtime(unsigned threads) : io_(static_cast<int>(worker_count(threads))), work_(io_.get_executor()) {
  threads = worker_count(threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      name_this_thread("vesk-worker");
      (void)schedule_as_background();
      io_.run();
    });
}

Runtime::~Runtime() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
}

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: blocking work may still run while static objects go away.
  // Four: a sign-in holds two for its whole length (the loopback listener, its result page),
  // which leaves two for the short jobs (requests, the secret store, the browser read). More
  // threads run nothing sooner for a program that waits.
  static auto* pool = [] {
    constexpr int kThreads = 4;
    auto* p = new boost::asio::thread_pool(kThreads);
    // Each naming job waits for the others, so each runs on a thread of its own. The latch
    // is shared: a job may still be leaving it when the others have gone on.
    auto named = std::make_shared<std::latch>(kThreads);
    for (int i = 0; i < kThreads; ++i)
      boost::asio::post(*p, [named] {
        name_this_thread("vesk-blocking");
        (void)schedule_as_background();
        named->arrive_and_wait();
      });
    named->wait();
    return p;
  }();
  return *pool;
}

void task_failed(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    logf("task failed: {}", ex.what());
  } catch (...) {
    log_line("task failed");
  }
  std::abort();
}

void spawn(const Executor& ex, awaitable<void> task) {
  // Each task on a strand of its own: Asio runs a cancellation (the loser of `||`) on the
  // winner's thread, which must not run beside the task's own resumption.
  boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task), [](std::exception_ptr e) { task_failed(e); });
}

DrivenClock::DrivenClock(Instant wall_start) : wall_(wall_start) {}

DrivenClock::~DrivenClock() {
  // A parked sleeper owns a suspended coroutine whose destruction posts to its executor,
  // which may be gone by now; the few left at the end of a test are kept for the
  // process's life instead, where the leak checker still sees them.
  if (sleepers_.empty()) return;
  static auto* kept_mu = new std::mutex;
  static auto* kept = new std::vector<std::multimap<MonoTime, Sleeper>>;
  std::lock_guard g(*kept_mu);
  kept->push_back(std::move(sleepers_));
}

void DrivenClock::drop_sleepers() {
  std::multimap<MonoTime, Sleeper> dropped;
  {
    std::lock_guard g(mu_);
    dropped.swap(sleepers_);
  }
  // Outside the lock: an unwinding coroutine may end another sleep on this clock.
}

MonoTime DrivenClock::mono_now() const {
  std::lock_guard g(mu_);
  return mono_;
}

Instant DrivenClock::wall_now() const {
  std::lock_guard g(mu_);
  return wall_;
}

void DrivenClock::set_wall(Instant t) {
  std::lock_guard g(mu_);
  wall_ = t;
}

void DrivenClock::advance(std::chrono::nanoseconds d) {
  std::vector<std::move_only_function<void()>> due;
  {
    std::lock_guard g(mu_);
    mono_ += d;
    wall_ += d;
    while (!sleepers_.empty() && sleepers_.begin()->first <= mono_) {
      due.push_back(std::move(sleepers_.begin()->second.wake));
      sleepers_.erase(sleepers_.begin());
    }
  }
  for (auto& w : due) w();
}

bool DrivenClock::advance_to_next() {
  std::chrono::nanoseconds step{};
  {
    std::lock_guard g(mu_);
    if (sleepers_.empty()) return false;
    step = std::max(std::chrono::nanoseconds(0), sleepers_.begin()->first - mono_);
  }
  advance(step);
  return true;
}

std::size_t DrivenClock::sleepers() const {
  std::lock_guard g(mu_);
  return sleepers_.size();
}

std::uint64_t DrivenClock::parks() const {
  std::lock_guard g(mu_);
  return next_ticket_;
}

std::optional<MonoTime> DrivenClock::next_deadline() const {
  std::lock_guard g(mu_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first;
}

bool DrivenClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock g(mu_);
  return parked_.wait_for(g, timeout, [&] { return sleepers_.size() >= n; });
}

std::uint64_t DrivenClock::park(MonoTime deadline, std::move_only_function<void()> wake) const {
  std::uint64_t ticket = 0;
  {
    std::lock_guard g(mu_);
    ticket = ++next_ticket_;
    if (deadline > mono_) {
      sleepers_.emplace(deadline, Sleeper{ticket, std::move(wake)});
      parked_.notify_all();
      return ticket;
    }
  }
  wake();
  return ticket;
}

std::move_only_function<void()> DrivenClock::unpark(MonoTime deadline, std::uint64_t ticket) const {
  std::lock_guard g(mu_);
  auto [from, to] = sleepers_.equal_range(deadline);
  for (auto it = from; it != to; ++it) {
    if (it->second.ticket == ticket) {
      auto wake = std::move(it->second.wake);
      sleepers_.erase(it);
      return wake;
    }
  }
  return {};
}

namespace {

template <class Token>
auto async_driven_sleep(const DrivenClock& clock, MonoTime deadline, Token&& token) {
  return boost::asio::async_initiate<Token, void()>(
      [&clock, deadline](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::uint64_t ticket = clock.park(deadline, [h = std::move(handler), ex]() mutable {
          boost::asio::post(ex, [h = std::move(h)]() mutable {
            boost::asio::get_associated_cancellation_slot(h).clear();
            std::move(h)();
          });
        });
        // A cancelled sleep ends at once, as an Asio timer does; it is no longer parked.
        if (slot.is_connected()) {
          slot.assign([&clock, deadline, ticket](boost::asio::cancellation_type) {
            if (auto wake = clock.unpark(deadline, ticket)) wake();
          });
        }
      },
      token);
}

}  // namespace

awaitable<void> DrivenClock::sleep_until(MonoTime deadline) const {
  co_await async_driven_sleep(*this, deadline, boost::asio::use_awaitable);
}

awaitable<void> sleep_until(const Clock& clock, MonoTime deadline) { co_await clock.sleep_until(deadline); }

awaitable<void> sleep_for(const Clock& clock, std::chrono::nanoseconds d) {
  co_await sleep_until(clock, clock.mono_now() + d);
}

}  // namespace vesk::rt
