// CLOCK_MONOTONIC in ns: one clock for every process of a run, so instants reported by a
// child compare with the bench's own.
#pragma once

#include <time.h>

namespace vesk::bench {

inline long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace vesk::bench
