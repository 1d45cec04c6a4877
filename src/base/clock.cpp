#include "base/clock.h"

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
