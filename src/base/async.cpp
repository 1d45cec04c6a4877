#include "base/async.h"

#include <algorithm>

namespace vesk::async {

using boost::asio::as_tuple;
using boost::asio::use_awaitable;

namespace detail {

boost::asio::execution_context::id WaitService::id;

WaitService::WaitService(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

bool WaitService::enlist(Parking& p, const std::shared_ptr<Parking>& shared) {
  if (std::find(p.enlisted.begin(), p.enlisted.end(), this) != p.enlisted.end()) return true;
  std::lock_guard g(mutex_);
  if (down_) return false;
  if (parkings_.size() >= prune_at_) {
    std::erase_if(parkings_, [](const std::weak_ptr<Parking>& w) { return w.expired(); });
    prune_at_ = std::max<std::size_t>(64, parkings_.size() * 2);
  }
  parkings_.push_back(shared);
  p.enlisted.push_back(this);
  return true;
}

void WaitService::shutdown() {
  std::vector<std::weak_ptr<Parking>> parkings;
  {
    std::lock_guard g(mutex_);
    down_ = true;
    parkings.swap(parkings_);
  }
  for (auto& weak : parkings) {
    auto p = weak.lock();
    if (!p) continue;
    std::vector<WaitQueue::Wake> dropped;
    {
      std::lock_guard g(p->mutex);
      dropped = p->queue.take_owned_by(this);
      std::erase(p->enlisted, this);
    }
    // Destroyed outside the lock: a coroutine's frame may use the same primitive.
    dropped.clear();
  }
}

void NotifierState::hand_back() {
  WaitQueue::Wake w;
  {
    std::lock_guard g(mutex);
    w = queue.take_first();
    if (!w) permit = true;
  }
  if (w) w(ErrorCode{});
}

void MutexState::hand_back() {
  WaitQueue::Wake w;
  {
    std::lock_guard g(mutex);
    w = queue.take_first();
    if (!w) held = false;  // else ownership passes straight to the woken waiter
  }
  if (w) w(ErrorCode{});
}

}  // namespace detail

void Notifier::notify() { p_->hand_back(); }

bool Notifier::try_wait() {
  std::lock_guard g(p_->mutex);
  return std::exchange(p_->permit, false);
}

awaitable<ErrorCode> Notifier::wait_or_abort() {
  auto st = p_;
  auto [ec] = co_await detail::park_or_complete(
      st, [p = st.get()] { return std::exchange(p->permit, false); }, as_tuple(use_awaitable));
  if (!ec && detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
    // Woken just before the cancellation: the notification goes to someone else.
    st->hand_back();
    ec = boost::asio::error::operation_aborted;
  }
  co_return ec;
}

awaitable<void> Notifier::wait() {
  // A cancelled wait ends the coroutine the way Asio's own operations do.
  if (ErrorCode ec = co_await wait_or_abort()) throw boost::system::system_error(ec);
}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto st = p_;
  auto [ec] = co_await detail::park_or_complete(
      st, [p = st.get()] { return !std::exchange(p->held, true); }, as_tuple(use_awaitable));
  // A waiter woken by unlock() was handed the mutex (held stays true for it); one
  // cancelled meanwhile passes it on.
  if (!ec && detail::cancelled(co_await boost::asio::this_coro::cancellation_state)) {
    st->hand_back();
    ec = boost::asio::error::operation_aborted;
  }
  if (ec) throw boost::system::system_error(ec);
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard g(p_->mutex);
  if (p_->held) return Guard();
  p_->held = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard g(p_->mutex);
  return p_->held;
}

void AsyncMutex::unlock() { p_->hand_back(); }

void ReplySender::finish(ReplyState::Outcome outcome) {
  if (!s_) return;
  std::vector<detail::WaitQueue::Wake> ws;
  {
    std::lock_guard g(s_->mutex);
    if (s_->outcome == ReplyState::Outcome::Pending) s_->outcome = outcome;
    ws = s_->queue.take_all();
  }
  detail::wake_all(std::move(ws));
  s_.reset();
}

awaitable<bool> ReplyWaiter::wait() {
  if (!s_) co_return false;
  auto st = s_;
  auto [ec] = co_await detail::park_or_complete(
      st, [p = st.get()] { return p->outcome != ReplyState::Outcome::Pending; }, as_tuple(use_awaitable));
  if (ec) co_return false;
  std::lock_guard g(st->mutex);
  co_return st->outcome == ReplyState::Outcome::Completed;
}

bool ReplyWaiter::completed() const {
  if (!s_) return false;
  std::lock_guard g(s_->mutex);
  return s_->outcome == ReplyState::Outcome::Completed;
}

std::pair<ReplySender, ReplyWaiter> make_reply() {
  auto s = std::make_shared<ReplyState>();
  return {ReplySender(s), ReplyWaiter(s)};
}

}  // namespace vesk::async
