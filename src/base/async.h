// Run-time primitives on Boost.Asio coroutines: a notifier with one pending permit, an
// unbounded multi-producer channel, a one-shot reply and an asynchronous mutex.
//
// Every wait completes on the waiter's own executor and honours per-operation
// cancellation, so a wait can race a timer (awaitable_operators `||`) without hanging.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk::async {

using boost::asio::awaitable;
using ErrorCode = boost::system::error_code;

namespace detail {

// Parked waiters, each woken once with an error code on its own executor.
class WaitQueue {
 public:
  using Wake = std::move_only_function<void(ErrorCode)>;

  // Parks `wake` under the caller's lock; returns its ticket.
  std::uint64_t park(Wake wake) {
    std::uint64_t id = ++next_id_;
    waiters_.push_back({id, std::move(wake)});
    return id;
  }
  // Removes a parked waiter; empty when it was already woken.
  Wake take(std::uint64_t id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        Wake w = std::move(it->wake);
        waiters_.erase(it);
        return w;
      }
    }
    return {};
  }
  Wake take_first() {
    if (waiters_.empty()) return {};
    Wake w = std::move(waiters_.front().wake);
    waiters_.pop_front();
    return w;
  }
  bool empty() const { return waiters_.empty(); }

 private:
  struct Entry {
    std::uint64_t id;
    Wake wake;
  };
  std::deque<Entry> waiters_;
  std::uint64_t next_id_ = 0;
};

// Shared parking state: the mutex guards both the owner's data and the queue.
struct Parking {
  std::mutex mutex;
  WaitQueue queue;
};

// Wraps a completion handler so it can be resumed from any thread: it keeps its
// executor busy while parked and completes through a post.
template <class Handler>
WaitQueue::Wake make_wake(Handler handler) {
  auto ex = boost::asio::get_associated_executor(handler);
  auto work = boost::asio::make_work_guard(ex);
  return [h = std::move(handler), work = std::move(work)](ErrorCode ec) mutable {
    auto ex2 = work.get_executor();
    boost::asio::post(ex2, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    work.reset();
  };
}

// Parks a waiter unless `ready()` (called under the lock) says it can go at once.
// `ready` returns true when the wait is satisfied immediately.
template <class Ready, class CompletionToken>
auto park_or_complete(std::shared_ptr<Parking> parking, Ready ready, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(ErrorCode)>(
      [parking, ready = std::move(ready)](auto handler) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(parking->mutex);
        if (ready()) {
          lock.unlock();
          make_wake(std::move(handler))(ErrorCode{});
          return;
        }
        std::uint64_t id = parking->queue.park(make_wake(std::move(handler)));
        if (slot.is_connected()) {
          std::weak_ptr<Parking> weak = parking;
          slot.assign([weak, id](boost::asio::cancellation_type) {
            auto p = weak.lock();
            if (!p) return;
            WaitQueue::Wake w;
            {
              std::lock_guard g(p->mutex);
              w = p->queue.take(id);
            }
            if (w) w(boost::asio::error::operation_aborted);
          });
        }
      },
      token);
}

}  // namespace detail

// Wakes one waiter per notification. With nobody waiting it keeps one pending permit,
// so notifications that nobody awaited collapse into one wake-up.
class Notifier {
 public:
  Notifier() : p_(std::make_shared<detail::Parking>()) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();
  // Consumes the pending permit, or waits for the next notification.
  awaitable<void> wait();
  // Consumes the pending permit without waiting; false when there was none.
  bool try_wait();

 private:
  std::shared_ptr<detail::Parking> p_;
  bool permit_ = false;  // guarded by p_->mutex
};

// Asynchronous mutual exclusion without data; waiters are served first come, first served.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return m_ != nullptr; }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() : p_(std::make_shared<detail::Parking>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  awaitable<Guard> lock();
  // Never waits: an empty guard when the mutex is held.
  Guard try_lock();
  bool is_locked() const;

 private:
  void unlock();
  std::shared_ptr<detail::Parking> p_;
  bool held_ = false;  // guarded by p_->mutex
};

// The shared state of an unbounded channel.
template <class T>
struct ChannelState {
  std::shared_ptr<detail::Parking> parking = std::make_shared<detail::Parking>();
  std::deque<T> items;    // guarded by parking->mutex
  std::size_t senders = 0;
  bool receiver_alive = true;
};

template <class T>
class Receiver;

// A sending end; copies are further senders. A send never waits.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `item`; hands it back when the receiver is gone.
  std::expected<void, T> send(T item) const {
    if (!s_) return std::unexpected(std::move(item));
    detail::WaitQueue::Wake w;
    {
      std::lock_guard g(s_->parking->mutex);
      if (!s_->receiver_alive) return std::unexpected(std::move(item));
      s_->items.push_back(std::move(item));
      w = s_->parking->queue.take_first();
    }
    if (w) w(ErrorCode{});
    return {};
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard g(s_->parking->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    detail::WaitQueue::Wake w;
    {
      std::lock_guard g(s_->parking->mutex);
      if (--s_->senders == 0) w = s_->parking->queue.take_first();
    }
    if (w) w(ErrorCode{});
    s_.reset();
  }
  std::shared_ptr<ChannelState<T>> s_;
};

// The one receiving end. Dropping it (or `close`) makes every later send fail.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item in sending order; none once every sender is gone and the queue is
  // drained. A cancelled wait also gives none.
  awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto item = try_recv()) co_return item;
      {
        std::lock_guard g(s_->parking->mutex);
        if (s_->items.empty() && s_->senders == 0) co_return std::nullopt;
      }
      auto st = s_;
      auto [ec] = co_await detail::park_or_complete(
          st->parking,
          [st] { return !st->items.empty() || st->senders == 0; },
          boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return std::nullopt;
    }
  }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard g(s_->parking->mutex);
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    return item;
  }

  // Refuses further sends; queued items are dropped with the receiver.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard g(s_->parking->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_.reset();
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A one-shot reply without a value. The waiter learns whether it was completed or the
// sending side was dropped without completing.
struct ReplyState {
  std::shared_ptr<detail::Parking> parking = std::make_shared<detail::Parking>();
  enum class Outcome { Pending, Completed, Dropped } outcome = Outcome::Pending;
};

class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplyState> s) : s_(std::move(s)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ReplySender(ReplySender&& o) noexcept : s_(std::move(o.s_)) {}
  ReplySender& operator=(ReplySender&& o) noexcept {
    if (this != &o) {
      finish(ReplyState::Outcome::Dropped);
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~ReplySender() { finish(ReplyState::Outcome::Dropped); }

  // Completes the reply; a waiter that already gave up is ignored.
  void complete() { finish(ReplyState::Outcome::Completed); }

 private:
  void finish(ReplyState::Outcome outcome);
  std::shared_ptr<ReplyState> s_;
};

class ReplyWaiter {
 public:
  ReplyWaiter() = default;
  explicit ReplyWaiter(std::shared_ptr<ReplyState> s) : s_(std::move(s)) {}
  // True when the reply was completed; false when its sender was dropped or the wait
  // was cancelled.
  awaitable<bool> wait();
  // Whether the reply has been completed already.
  bool completed() const;

 private:
  std::shared_ptr<ReplyState> s_;
};

std::pair<ReplySender, ReplyWaiter> make_reply();

}  // namespace vesk::async
