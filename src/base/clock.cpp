#include "base/clock.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>

namespace vesk {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
  Instant wall_now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

class SystemEntropy final : public Entropy {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      std::size_t n = std::min<std::size_t>(out.size(), 256);
      if (getentropy(out.data(), n) != 0) return false;
      out = out.subspan(n);
    }
    return true;
  }
};

}  // namespace

boost::asio::awaitable<void> Clock::sleep_until(MonoTime deadline) const {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(deadline);
  // A cancelled sleep (the loser of a `||`) just ends, as a driven one does: thrown, its
  // operation_aborted would cost more than the wake itself.
  auto [ignored] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

// Both are never destroyed: pool threads that outlive main still read them.
Clock& system_clock() {
  static auto* clock = new SystemClock;
  return *clock;
}

Entropy& system_entropy() {
  static auto* entropy = new SystemEntropy;
  return *entropy;
}

}  // namespace vesk
