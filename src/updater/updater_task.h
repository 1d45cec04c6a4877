// The long-lived updater task: a check every 6 hours of wall clock, and an install only
// after two consecutive quiet turns, a flush of the sync work and a last look.
#pragma once

#include "base/async.h"
#include "updater/updater_state.h"

#include <chrono>

namespace vesk::updater {

inline constexpr std::chrono::seconds kFirstTurnDelay{120};
inline constexpr std::chrono::seconds kTurnPause{300};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::seconds kFlushLimit{30};

// The task body; never returns. Its sleeps and wall-clock readings use the engine's clock.
async::awaitable<void> updater_task(UpdaterContext ctx);

// The two guards tried without waiting: both held by the caller, or neither when either
// was taken already.
struct HeldGuards {
  async::AsyncMutex::Guard connect;
  async::AsyncMutex::Guard sign_out;
  bool held() const { return connect.owns() && sign_out.owns(); }
  // SignOutGuard first, then ConnectGuard.
  void release() {
    sign_out.release();
    connect.release();
  }
};
HeldGuards try_sign_in_guards(const SignInGuards& guards);

// Whether a sign-in or a sign-out is under way; a guard found free is released at once.
bool sign_in_busy(const SignInGuards& guards);

}  // namespace vesk::updater
