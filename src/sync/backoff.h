// The retry planning of failed status refreshes.
#pragma once

#include "base/clock.h"
#include "engine/member_status.h"

#include <chrono>
#include <optional>

namespace vesk::sync {

using Delay = std::chrono::nanoseconds;

// The first delay and the cap of the doubling.
inline constexpr std::chrono::seconds kBackoffBase{30};
inline constexpr std::chrono::seconds kBackoffCap{900};
// The least wait after a 429.
inline constexpr std::chrono::seconds kRateLimitedWait{60};

// Counts one more failure and plans the next try: 30 s doubling up to 900 s, plus up to
// 25 % jitter by `r` in [0, 1); at least 60 s after a 429.
Delay backoff_next_delay(engine::Backoff& backoff, MonoTime now, bool rate_limited, double r);

// The planning of a forced refresh: the first failure backs off as usual; later ones
// plan nothing unless rate limited, and then only a try 60 s from now when no later one
// is planned.
std::optional<Delay> backoff_forced_retry(engine::Backoff& backoff, MonoTime now, bool rate_limited, double r);

// A number in [0, 1) from 4 bytes of `entropy`; 0.5 when the source fails.
double backoff_jitter(Entropy& entropy);

}  // namespace vesk::sync
