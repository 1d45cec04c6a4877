// The one entropy source of the suites: deterministic bytes, so ids, temporary names and
// jitter are known in advance. Thread-safe; a copy goes on from where the original is.
#pragma once

#include "base/clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace vesk::test {

class FakeEntropy : public Entropy {
 public:
  struct Counting {};
  static constexpr Counting counting{};
  struct Fills {
    std::deque<std::vector<std::uint8_t>> fills;
  };

  // Every byte `every` (zeros: no jitter, the first sync after 0 s, known ids).
  explicit FakeEntropy(std::uint8_t every = 0) : every_(every) {}
  // 37n + 11 for n = 1, 2, ...: ids that differ and are reproducible.
  explicit FakeEntropy(Counting) : counting_(true) {}
  // These bytes first, then zeros.
  explicit FakeEntropy(std::vector<std::uint8_t> first) : first_(std::move(first)) {}
  // Hands out whole fills in order; a fill of another size, or one past the last, fails.
  explicit FakeEntropy(Fills fills) : fills_(std::move(fills.fills)), by_fill_(true) {}

  FakeEntropy(const FakeEntropy& o) { copy_from(o); }
  FakeEntropy& operator=(const FakeEntropy& o) {
    if (this != &o) copy_from(o);
    return *this;
  }

  bool fill(std::span<std::uint8_t> out) override {
    std::lock_guard g(mu_);
    if (failing_) return false;
    if (by_fill_) {
      if (fills_.empty() || fills_.front().size() != out.size()) {
        if (!fills_.empty()) fills_.pop_front();
        return false;
      }
      std::copy(fills_.front().begin(), fills_.front().end(), out.begin());
      fills_.pop_front();
    } else {
      for (auto& b : out) {
        if (next_ < first_.size())
          b = first_[next_];
        else if (counting_)
          b = static_cast<std::uint8_t>(step_++ * 37 + 11);
        else
          b = every_;
        ++next_;
      }
    }
    ++calls_;
    return true;
  }

  // Every later fill fails, as a broken system source does.
  void set_failing(bool failing) {
    std::lock_guard g(mu_);
    failing_ = failing;
  }
  // The fills that succeeded.
  std::size_t calls() const {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  void copy_from(const FakeEntropy& o) {
    std::scoped_lock g(mu_, o.mu_);
    every_ = o.every_;
    counting_ = o.counting_;
    step_ = o.step_;
    first_ = o.first_;
    next_ = o.next_;
    fills_ = o.fills_;
    by_fill_ = o.by_fill_;
    failing_ = o.failing_;
    calls_ = o.calls_;
  }

  mutable std::mutex mu_;
  std::uint8_t every_ = 0;
  bool counting_ = false;
  std::uint64_t step_ = 1;
  std::vector<std::uint8_t> first_;
  std::size_t next_ = 0;
  std::deque<std::vector<std::uint8_t>> fills_;
  bool by_fill_ = false;
  bool failing_ = false;
  std::size_t calls_ = 0;
};

}  // namespace vesk::test
