// The asynchronous run time: an Asio io_context served by its own threads (the agent has
// one; by default one per core) for the long-lived tasks, a separate pool for blocking
// work, and sleeps on a `Clock`, so that a test can drive every timer of the program in
// virtual time.
#pragma once

#include "base/clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::rt {

using boost::asio::awaitable;
using Executor = boost::asio::any_io_executor;

// An io_context with its own threads. Destroying it stops the threads and drops every
// task still suspended on it.
class Runtime {
 public:
  // `threads` 0: one per processor core.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  // Stops the threads; suspended tasks stay suspended until the runtime is destroyed.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The pool of four blocking threads (network requests, the secret store, the browser read,
// the sign-in listener), made on first use and kept until the process ends. Its threads, as
// the run time's, are scheduled as background work (base/scheduling.h).
boost::asio::thread_pool& blocking_pool();

// An exception that escapes a task is a bug: it is written to standard error and the
// process aborts, as a poisoned lock does.
void task_failed(std::exception_ptr e);

// Starts `task` detached on `ex`.
void spawn(const Executor& ex, awaitable<void> task);

// Runs `fn` on the blocking pool and resumes the caller on its own executor.
//
// One job posted to the pool and one completion posted back: a pool thread wakes once for
// it, and none of its idle neighbours (a co_spawn onto the pool queues several handlers in
// turn, and each queued handler wakes another idle thread). The initiation holds only
// references: g++ 12 destroys a lambda temporary of a co_await expression twice.
template <class F>
awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Kept = std::conditional_t<std::is_void_v<R>, bool, R>;
  // Kept in this frame, which stays suspended until the job has posted its completion.
  std::optional<Kept> result;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&fn, &result, &error](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(blocking_pool(),
                          [&fn, &result, &error, handler = std::move(handler), work = std::move(work)]() mutable {
                            try {
                              if constexpr (std::is_void_v<R>) {
                                fn();
                                result.emplace(true);
                              } else {
                                result.emplace(fn());
                              }
                            } catch (...) {
                              error = std::current_exception();
                            }
                            auto ex = work.get_executor();
                            boost::asio::post(ex, std::move(handler));
                            work.reset();
                          });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// A clock that moves only when told to. Sleeps on it (`sleep_until`) wait until
// `advance` reaches their deadline; the wall clock moves along with the monotonic one.
class DrivenClock : public Clock {
 public:
  explicit DrivenClock(Instant wall_start = Instant{});
  ~DrivenClock() override;

  MonoTime mono_now() const override;
  Instant wall_now() const override;
  // Waits until `advance` reaches `deadline`.
  awaitable<void> sleep_until(MonoTime deadline) const override;

  // Moves both clocks forward and wakes every sleeper whose deadline is reached, earliest
  // first.
  void advance(std::chrono::nanoseconds d);
  // Moves to the earliest deadline and wakes its sleepers; false when nobody sleeps.
  bool advance_to_next();
  // Sets the wall clock alone (a clock change of the system).
  void set_wall(Instant t);
  // Lets every parked sleeper go without waking it: each suspended coroutine unwinds on
  // its own executor, which must still exist. An owner ending its tasks calls it before
  // it lets go of what those tasks hold.
  void drop_sleepers();

  std::size_t sleepers() const;
  // How many sleeps have been parked so far, woken or not.
  std::uint64_t parks() const;
  // The earliest deadline of a sleeper.
  std::optional<MonoTime> next_deadline() const;
  // Blocks the calling thread until at least `n` sleepers wait, for up to `timeout` of
  // real time; false when they did not come.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Parks `wake` until the clock reaches `deadline` (at once when it has); the ticket
  // takes it back with `unpark`.
  std::uint64_t park(MonoTime deadline, std::move_only_function<void()> wake) const;
  // The wake-up parked under the ticket, taken out; empty when it already ran.
  std::move_only_function<void()> unpark(MonoTime deadline, std::uint64_t ticket) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable parked_;
  MonoTime mono_{};
  Instant wall_{};
  struct Sleeper {
    std::uint64_t ticket;
    std::move_only_function<void()> wake;
  };
  mutable std::multimap<MonoTime, Sleeper> sleepers_;
  mutable std::uint64_t next_ticket_ = 0;
};

// Sleeps until `deadline` on `clock`'s monotonic time, as the clock sleeps.
awaitable<void> sleep_until(const Clock& clock, MonoTime deadline);
awaitable<void> sleep_for(const Clock& clock, std::chrono::nanoseconds d);

}  // namespace vesk::rt
