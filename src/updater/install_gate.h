// When an update may be installed without the member losing anything: the readiness
// level read from the day, the gate of one turn, the rule that pairs two quiet turns, and
// the wait for the sync worker to finish what it was handed.
#pragma once

#include "base/async.h"
#include "base/time.h"
#include "engine/engine.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk::platform {
class App;
}

namespace vesk::updater {

using SignInCapture = engine::SignInStamp;

// Ordered: only `quiet_unsent` and `quiet` are quiet; `quiet` has nothing unsent.
enum class InstallReadiness : std::uint8_t {
  busy = 0,
  window_shown = 1,
  on_break = 2,
  away_question = 3,
  counting = 4,
  quiet_unsent = 5,
  quiet = 6,
};

inline bool is_quiet(InstallReadiness r) { return r >= InstallReadiness::quiet_unsent; }

// The nine values of engine::read_day_flags, in its order.
using DayFlags = std::array<std::uint8_t, 9>;
namespace day_flag {
inline constexpr std::size_t busy = 0, window_shown = 1, signed_in = 2, on_break = 3, away_offer = 4,
                             day_ended_today = 5, unsynced = 6, consent = 7, pause_reason = 8;
}

// The first row of the readiness table that matches.
InstallReadiness install_readiness(const DayFlags& flags);

struct InstallGate {
  SignInCapture sign_in_capture;
  Instant observed_at{};
  std::optional<Instant> last_tick_at;
  bool signed_in = false;
  InstallReadiness readiness = InstallReadiness::busy;
};

// Reads the day under "state lock" and then "status lock"; `busy` and `visible` enter the
// flags as given.
InstallGate check_install_gate(engine::Engine& engine, bool busy, bool visible);

// True when the window "main" or "welcome" exists and is visible; an unreadable
// visibility counts as hidden.
bool panel_or_welcome_visible(platform::App& app);

// The last turn that found the agent quiet.
struct ReadyObservation {
  SignInCapture sign_in_capture;
  Instant observed_at{};
};

// The longest gap between two quiet turns that still pair, in whole seconds.
inline constexpr std::int64_t kPairWindowSeconds = 600;

// Whether a quiet `gate` pairs with the quiet turn before it: the same sign-in, 0 to 600
// whole seconds later on the wall clock, and, while signed in, a minute tick in between.
bool turns_pair(const ReadyObservation& before, const InstallGate& gate);

// Asks the sync worker to sync and then to answer a flush; true only when the answer
// comes within `limit` on the engine's clock.
async::awaitable<bool> wait_for_engine_flush(engine::Engine& engine, std::chrono::nanoseconds limit);

}  // namespace vesk::updater
