// A value behind its own named mutex. A holder that unwinds with an exception leaves
// the value half changed, so that is fatal, and the message is the lock's name.
#pragma once

#include "base/log.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace vesk::engine {

[[noreturn]] inline void lock_poisoned(std::string_view name) {
  log_line(name);
  std::abort();
}

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_) lock_poisoned(owner_->name_);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Locked;
    explicit Guard(Locked* owner) : owner_(owner), lock_(owner->mutex_), unwinding_(std::uncaught_exceptions()) {}
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  template <class... Args>
  explicit Locked(std::string_view name, Args&&... args) : name_(name), value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(this); }
  // A copy taken under the lock.
  T copy() { return *lock(); }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  std::mutex mutex_;
  T value_;
};

}  // namespace vesk::engine
