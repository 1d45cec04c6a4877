// Run-time primitives on Boost.Asio coroutines: a notifier with one pending permit, an
// unbounded multi-producer channel, a one-shot reply and an asynchronous mutex.
//
// Every wait completes on the waiter's own executor and honours per-operation
// cancellation, so a wait can race a timer (awaitable_operators `||`) without hanging.
// Asio emits cancellation through the waiter's executor without further locking: on a
// context run by several threads, a coroutine that races waits with `||` must run on a
// strand, as it must for Asio's own operations.
//
// A cancelled wait takes nothing: a wake-up that reached a waiter which was cancelled
// before it could run (or whose executor went away) is passed on to the next waiter, or
// kept, so no item, notification or lock hand-over is lost. Waits still parked when their
// execution context shuts down are dropped with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::async {

using boost::asio::awaitable;
using ErrorCode = boost::system::error_code;

namespace detail {

class WaitService;

// Parked waiters, each woken once with an error code on its own executor.
class WaitQueue {
 public:
  using Wake = std::move_only_function<void(ErrorCode)>;

  // Parks `wake` under the caller's lock; returns its ticket. `owner` is the service of
  // the waiter's execution context.
  std::uint64_t park(Wake wake, const WaitService* owner) {
    std::uint64_t id = ++next_id_;
    waiters_.push_back({id, std::move(wake), owner});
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
  std::vector<Wake> take_all() {
    std::vector<Wake> out;
    for (auto& e : waiters_) out.push_back(std::move(e.wake));
    waiters_.clear();
    return out;
  }
  std::vector<Wake> take_owned_by(const WaitService* owner) {
    std::vector<Wake> out;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->owner == owner) {
        out.push_back(std::move(it->wake));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  bool empty() const { return waiters_.empty(); }

 private:
  struct Entry {
    std::uint64_t id;
    Wake wake;
    const WaitService* owner;
  };
  std::deque<Entry> waiters_;
  std::uint64_t next_id_ = 0;
};

// Shared parking state: the mutex guards both the owner's data and the queue.
struct Parking {
  Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;
  virtual ~Parking() = default;

  // Passes on a wake-up that a waiter was handed but could not use: it was cancelled
  // before it ran, or its completion was dropped. Called without the lock.
  virtual void hand_back() {}

  std::mutex mutex;
  WaitQueue queue;
  std::vector<const WaitService*> enlisted;  // services that know this parking
};

inline void wake_all(std::vector<WaitQueue::Wake> wakes) {
  for (auto& w : wakes) w(ErrorCode{});
}

// Per execution context: drops the waiters still parked when the context shuts down, so
// their coroutines are destroyed while the context is still there, as Asio does with
// its own pending operations.
class WaitService : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit WaitService(boost::asio::execution_context& ctx);

  // Makes the service aware of `p` (called under p's lock); false once it has shut down.
  bool enlist(Parking& p, const std::shared_ptr<Parking>& shared);

 private:
  void shutdown() override;

  std::mutex mutex_;
  bool down_ = false;
  std::vector<std::weak_ptr<Parking>> parkings_;
  std::size_t prune_at_ = 64;
};

template <class Executor>
boost::asio::execution_context& context_of(const Executor& ex) {
  if constexpr (boost::asio::execution::is_executor<Executor>::value)
    return boost::asio::query(ex, boost::asio::execution::context);
  else
    return ex.context();
}

// The completion of a wait, run on the waiter's executor. One that carries a wake-up and
// is destroyed without running gives the wake-up back.
template <class Handler>
struct Delivery {
  Handler handler;
  ErrorCode ec;
  std::shared_ptr<Parking> owed;

  Delivery(Handler h, ErrorCode e, std::shared_ptr<Parking> o) : handler(std::move(h)), ec(e), owed(std::move(o)) {}
  Delivery(Delivery&&) = default;
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (auto p = std::move(owed)) p->hand_back();
  }
  void operator()() {
    owed.reset();
    boost::asio::get_associated_cancellation_slot(handler).clear();
    std::move(handler)(ec);
  }
};

// Wraps a completion handler so it can be resumed from any thread: it keeps its
// executor busy while parked and completes through a post.
template <class Handler>
WaitQueue::Wake make_wake(Handler handler, std::weak_ptr<Parking> from) {
  auto ex = boost::asio::get_associated_executor(handler);
  auto work = boost::asio::make_work_guard(ex);
  return [h = std::move(handler), work = std::move(work), from = std::move(from)](ErrorCode ec) mutable {
    auto ex2 = work.get_executor();
    std::shared_ptr<Parking> owed = ec ? nullptr : from.lock();
    boost::asio::post(ex2, Delivery<Handler>(std::move(h), ec, std::move(owed)));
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
        auto& service =
            boost::asio::use_service<WaitService>(context_of(boost::asio::get_associated_executor(handler)));
        std::unique_lock lock(parking->mutex);
        if (ready()) {
          lock.unlock();
          make_wake(std::move(handler), parking)(ErrorCode{});
          return;
        }
        if (!service.enlist(*parking, parking)) {
          // The context has shut down: the wait goes the way of its other operations.
          lock.unlock();
          return;
        }
        std::uint64_t id = parking->queue.park(make_wake(std::move(handler), parking), &service);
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

// Whether a coroutine has been asked to stop; read it with
// `cancelled(co_await this_coro::cancellation_state)`, which never throws, unlike
// awaiting another coroutine once cancelled.
inline bool cancelled(const boost::asio::cancellation_state& cs) {
  return cs.cancelled() != boost::asio::cancellation_type::none;
}

struct NotifierState : Parking {
  void hand_back() override;
  bool permit = false;  // guarded by mutex
};

struct MutexState : Parking {
  void hand_back() override;
  bool held = false;  // guarded by mutex
};

}  // namespace detail

// Wakes one waiter per notification. With nobody waiting it keeps one pending permit,
// so notifications that nobody awaited collapse into one wake-up.
class Notifier {
 public:
  Notifier() : p_(std::make_shared<detail::NotifierState>()) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();
  // Consumes the pending permit, or waits for the next notification.
  awaitable<void> wait();
  // As wait(), but a cancelled wait returns operation_aborted rather than throwing: for a
  // wait that races a timer and mostly loses, where each unwind would cost more than the wait.
  awaitable<ErrorCode> wait_or_abort();
  // Consumes the pending permit without waiting; false when there was none.
  bool try_wait();

 private:
  std::shared_ptr<detail::NotifierState> p_;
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

  AsyncMutex() : p_(std::make_shared<detail::MutexState>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  awaitable<Guard> lock();
  // Never waits: an empty guard when the mutex is held.
  Guard try_lock();
  bool is_locked() const;

 private:
  void unlock();
  std::shared_ptr<detail::MutexState> p_;
};

// The shared state of an unbounded channel.
template <class T>
struct ChannelState : detail::Parking {
  std::deque<T> items;  // guarded by mutex, as are the two below
  std::size_t senders = 0;
  bool receiver_alive = true;

  // Whether a receive can finish now (with an item or with the end).
  bool settled() const { return !items.empty() || senders == 0 || !receiver_alive; }

  void hand_back() override {
    detail::WaitQueue::Wake w;
    {
      std::lock_guard g(mutex);
      if (settled()) w = queue.take_first();
    }
    if (w) w(ErrorCode{});
  }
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
  [[nodiscard]] std::expected<void, T> send(T item) const {
    if (!s_) return std::unexpected(std::move(item));
    detail::WaitQueue::Wake w;
    {
      std::lock_guard g(s_->mutex);
      if (!s_->receiver_alive) return std::unexpected(std::move(item));
      s_->items.push_back(std::move(item));
      w = s_->queue.take_first();
    }
    if (w) w(ErrorCode{});
    return {};
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard g(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::vector<detail::WaitQueue::Wake> ws;
    {
      std::lock_guard g(s_->mutex);
      // Every waiter learns of the end, not only the first.
      if (--s_->senders == 0) ws = s_->queue.take_all();
    }
    detail::wake_all(std::move(ws));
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
  // drained, or once the receiver is closed. A cancelled wait also gives none, and
  // leaves the queue as it was.
  awaitable<std::optional<T>> recv() {
    // The wait holds the state itself: this receiver may be closed, moved or destroyed
    // while it is suspended.
    auto st = s_;
    if (!st) co_return std::nullopt;
    for (;;) {
      if (detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
        // Possibly woken for an item just before the cancellation: leave it queued.
        st->hand_back();
        co_return std::nullopt;
      }
      std::optional<T> item;
      bool ended = false;
      {
        std::lock_guard g(st->mutex);
        if (!st->receiver_alive) {
          ended = true;
        } else if (!st->items.empty()) {
          item.emplace(std::move(st->items.front()));
          st->items.pop_front();
        } else {
          ended = st->senders == 0;
        }
      }
      if (item || ended) co_return item;
      auto [ec] = co_await detail::park_or_complete(
          st, [p = st.get()] { return p->settled(); }, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return std::nullopt;
    }
  }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard g(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    return item;
  }

  // Refuses further sends; queued items are dropped with the receiver.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    std::vector<detail::WaitQueue::Wake> ws;
    {
      std::lock_guard g(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
      ws = s_->queue.take_all();
    }
    detail::wake_all(std::move(ws));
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
struct ReplyState : detail::Parking {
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
