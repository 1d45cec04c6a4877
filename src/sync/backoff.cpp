#include "sync/backoff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::sync {

Delay backoff_next_delay(engine::Backoff& backoff, MonoTime now, bool rate_limited, double r) {
  const std::uint32_t n = backoff.attempt;
  if (backoff.attempt != std::numeric_limits<std::uint32_t>::max()) ++backoff.attempt;
  const std::uint32_t shift = std::min<std::uint32_t>(n, 16);
  Delay base = std::min<Delay>(kBackoffBase * (std::int64_t{1} << shift), kBackoffCap);
  Delay jitter{0};
  if (std::isfinite(r)) {
    double f = std::clamp(r, 0.0, 1.0) * 0.25;
    jitter = Delay(static_cast<std::int64_t>(static_cast<double>(base.count()) * f));
  }
  Delay delay = base + jitter;
  if (rate_limited && delay <= kRateLimitedWait) delay = kRateLimitedWait;
  backoff.next_try = now + delay;
  return delay;
}

std::optional<Delay> backoff_forced_retry(engine::Backoff& backoff, MonoTime now, bool rate_limited, double r) {
  if (backoff.attempt == 0) return backoff_next_delay(backoff, now, rate_limited, r);
  if (!rate_limited) return std::nullopt;
  if (backoff.next_try && *backoff.next_try >= now + kRateLimitedWait) return std::nullopt;
  backoff.next_try = now + kRateLimitedWait;
  return Delay(kRateLimitedWait);
}

double backoff_jitter(Entropy& entropy) {
  std::array<std::uint8_t, 4> b{};
  if (!entropy.fill(b)) return 0.5;
  std::uint32_t v =
      std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  return static_cast<double>(v) / 4294967296.0;
}

}  // namespace vesk::sync
