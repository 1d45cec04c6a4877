// Time and entropy sources, injected so tests run in virtual time and with fixed bytes.
#pragma once

#include "base/time.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <span>

namespace vesk {

using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The monotonic clock: timers and deadlines.
  virtual MonoTime mono_now() const = 0;
  // The wall clock: instants written to files and sent to the service.
  virtual Instant wall_now() const = 0;
  // Suspends the calling task until the monotonic clock reaches `deadline`. By default an
  // Asio timer on the steady clock, on the task's executor; a clock that moves only when a
  // test tells it to overrides it.
  virtual boost::asio::awaitable<void> sleep_until(MonoTime deadline) const;
};

// The system's clocks.
Clock& system_clock();

class Entropy {
 public:
  virtual ~Entropy() = default;
  // Fills `out` with random bytes; false when the system's source failed.
  virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getentropy(3), in chunks of at most 256 bytes.
Entropy& system_entropy();

}  // namespace vesk
