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

// The ratio a[i] / b[i] of each round, spread, with each side's median.
inline RatioSpread spread_of(const std::vector<double>& as, const std::vector<double>& bs) {
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> ratios;
  for (std::size_t i = 0; i < as.size(); ++i) ratios.push_back(bs[i] > 0 ? as[i] / bs[i] : 0);
  RatioSpread s;
  s.min = *std::min_element(ratios.begin(), ratios.end());
  s.max = *std::max_element(ratios.begin(), ratios.end());
  s.median = median(ratios);
  s.a_median_us = median(as);
  s.b_median_us = median(bs);
  return s;
}

// Runs `a` and `b` `rounds` times each, interleaved; each side runs `reps` times per round.
template <class A, class B>
RatioSpread paired(int rounds, int reps, A&& a, B&& b) {
  using clock = std::chrono::steady_clock;
  auto time = [reps](auto& f) {
    auto t0 = clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / reps;
  };
  std::vector<double> as, bs;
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
  }
  return spread_of(as, bs);
}

// Runs `a` and `b` once per round, interleaved with the order flipped every round; each run
// returns the same several figures (a process's start-up, its memory, ...), and each figure's
// ratio a/b is spread over the rounds. The medians are in the figures' own unit.
template <class A, class B>
std::vector<RatioSpread> paired_figures(int rounds, A&& a, B&& b) {
  std::vector<std::vector<double>> as, bs;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      as.push_back(a());
      bs.push_back(b());
    } else {
      bs.push_back(b());
      as.push_back(a());
    }
  }
  std::vector<RatioSpread> out;
  for (std::size_t f = 0; !as.empty() && f < as.front().size(); ++f) {
    std::vector<double> fa, fb;
    for (int r = 0; r < rounds; ++r) {
      fa.push_back(as[r].at(f));
      fb.push_back(bs[r].at(f));
    }
    out.push_back(spread_of(fa, fb));
  }
  return out;
}

inline void print_ratio(const std::string& what, const RatioSpread& s) {
  std::printf("%-58s ratio min %.2f  median %.2f  max %.2f   (%.1f us / %.1f us)\n", what.c_str(), s.min, s.median,
              s.max, s.a_median_us, s.b_median_us);
  std::fflush(stdout);
}

}  // namespace vesk::bench
