#include "base/async.h"

namespace vesk::async {

using boost::asio::as_tuple;
using boost::asio::use_awaitable;

void Notifier::notify() {
  detail::WaitQueue::Wake w;
  {
    std::lock_guard g(p_->mutex);
    w = p_->queue.take_first();
    if (!w) permit_ = true;
  }
  if (w) w(ErrorCode{});
}

bool Notifier::try_wait() {
  std::lock_guard g(p_->mutex);
  return std::exchange(permit_, false);
}

awaitable<void> Notifier::wait() {
  for (;;) {
    auto [ec] = co_await detail::park_or_complete(
        p_, [this] { return std::exchange(permit_, false); }, as_tuple(use_awaitable));
    if (!ec) co_return;
    // A cancelled wait ends the coroutine the way Asio's own operations do.
    throw boost::system::system_error(ec);
  }
}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto [ec] = co_await detail::park_or_complete(
      p_, [this] { return !std::exchange(held_, true); }, as_tuple(use_awaitable));
  // A waiter woken by unlock() was handed the mutex (held_ stays true for it).
  if (ec) throw boost::system::system_error(ec);
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard g(p_->mutex);
  if (held_) return Guard();
  held_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard g(p_->mutex);
  return held_;
}

void AsyncMutex::unlock() {
  detail::WaitQueue::Wake w;
  {
    std::lock_guard g(p_->mutex);
    w = p_->queue.take_first();
    if (!w) held_ = false;  // else ownership passes straight to the woken waiter
  }
  if (w) w(ErrorCode{});
}

void ReplySender::finish(ReplyState::Outcome outcome) {
  if (!s_) return;
  detail::WaitQueue::Wake w;
  {
    std::lock_guard g(s_->parking->mutex);
    if (s_->outcome == ReplyState::Outcome::Pending) s_->outcome = outcome;
    w = s_->parking->queue.take_first();
  }
  if (w) w(ErrorCode{});
  s_.reset();
}

awaitable<bool> ReplyWaiter::wait() {
  if (!s_) co_return false;
  auto st = s_;
  auto [ec] = co_await detail::park_or_complete(
      st->parking, [st] { return st->outcome != ReplyState::Outcome::Pending; },
      as_tuple(use_awaitable));
  if (ec) co_return false;
  std::lock_guard g(st->parking->mutex);
  co_return st->outcome == ReplyState::Outcome::Completed;
}

bool ReplyWaiter::completed() const {
  if (!s_) return false;
  std::lock_guard g(s_->parking->mutex);
  return s_->outcome == ReplyState::Outcome::Completed;
}

std::pair<ReplySender, ReplyWaiter> make_reply() {
  auto s = std::make_shared<ReplyState>();
  return {ReplySender(s), ReplyWaiter(s)};
}

}  // namespace vesk::async
