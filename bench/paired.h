// Paired measurement: two sides timed alternately in one process, the order flipped every
// round so that neither always runs on a warmer cache or a quieter disk, and the ratio
// taken per round. The spread of the ratios shows how much one figure can be trusted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::bench {

struct RatioSpread {
  double min = 0, median = 0, max = 0;
  double a_median_us = 0, b_median_us = 0;
};

// Runs `a` and `b` `rounds` times each, interleaved; each side runs `reps` times per round.
template <class A, class B>
RatioSpread paired(int rounds, int reps, A&& a, B&& b) {
  using clock = std::chrono::steady_clock;
  auto time = [reps](auto& f) {
    auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / reps;
  };
  std::vector<double> ratios, as, bs;
  for (int r = 0; r < rounds; ++r) {
    double ta, tb;
    if (r % 2 == 0) {
      ta = time(a);
      tb = time(b);
    } else {
      tb = time(b);
      ta = time(a);
    }
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(tb > 0 ? ta / tb : 0);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  RatioSpread s;
  s.min = *std::min_element(ratios.begin(), ratios.end());
  s.max = *std::max_element(ratios.begin(), ratios.end());
  s.median = median(ratios);
  s.a_median_us = median(as);
  s.b_median_us = median(bs);
  return s;
}

inline void print_ratio(const std::string& what, const RatioSpread& s) {
  std::printf("%-58s ratio min %.2f  median %.2f  max %.2f   (%.1f us / %.1f us)\n", what.c_str(), s.min, s.median,
              s.max, s.a_median_us, s.b_median_us);
  std::fflush(stdout);
}

}  // namespace vesk::bench
