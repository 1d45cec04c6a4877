// The app-wide records of the browser sign-in and the sign-out, registered by the shell
// before its event loop starts and shared by the commands.
#pragma once

#include "auth/loopback.h"
#include "base/async.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::commands {

// Held for a whole browser sign-in. Only tried, never awaited: a second attempt is
// refused, not queued.
struct ConnectGuard {
  async::AsyncMutex mutex;
  // The updater counts a held guard as a sign-in under way.
  bool is_held() const { return mutex.is_locked(); }
};

// Runs sign-outs one at a time; awaited.
struct SignOutGuard {
  async::AsyncMutex mutex;
};

// A value behind its own lock. A holder that unwinds with an exception poisons it; a
// poisoned slot is never fatal: every later use leaves it unchanged and reports false.
template <class T>
class SignInSlot {
 public:
  // Runs `fn(value)` under the lock; false (and `fn` not run) when poisoned.
  template <class F>
  bool with(F&& fn) {
    std::lock_guard guard(mutex_);
    if (poisoned_) return false;
    Unwind watch{this, std::uncaught_exceptions()};
    fn(value_);
    return true;
  }
  bool poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  struct Unwind {
    SignInSlot* slot;
    int before;
    ~Unwind() {
      if (std::uncaught_exceptions() > before) slot->poisoned_ = true;
    }
  };
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;  // guarded by mutex_
};

// The sign-in under way: empty when none waits for the browser.
struct LastConnectUrl {
  // Path and query of the pending sign-in page (not the full URL).
  SignInSlot<std::optional<std::string>> pending_path;
  // The cancel signal of the waiting listener.
  SignInSlot<std::shared_ptr<auth::SignInSignal>> waiter;
};

// Empties both slots, each under its own lock; a poisoned slot is left as it is.
void clear_pending_sign_in(LastConnectUrl& last_url);

}  // namespace vesk::commands
