// The open session and the app and site observations: the operations that the minute
// accounting, the day actions, the sync worker and the sign-in share. Every operation on
// a TrackingState expects the caller to hold "state lock".
#pragma once

#include "base/clock.h"
#include "engine/member_status.h"
#include "engine/session_payload.h"
#include "engine/tracking_state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::engine {

struct Engine;
struct SignInStamp;

// Closed observations kept at most.
inline constexpr std::size_t kMaxPendingHints = 100;

// Opens a session with a fresh id unless one is open. A failing entropy source is fatal.
void open_session(TrackingState& s, Instant now, Entropy& entropy = system_entropy());
void count_active_minute(TrackingState& s, Instant now, Entropy& entropy = system_entropy());
void count_idle_minute(TrackingState& s, Instant now, Entropy& entropy = system_entropy());
void count_idle_minutes(TrackingState& s, std::uint64_t n, Instant now, Entropy& entropy = system_entropy());
void count_break_minute(TrackingState& s, Instant now, Entropy& entropy = system_entropy());

// Continues the open observation for the same app, domain and kind, else starts anew.
void extend_observation(TrackingState& s, const AppIdentity& app, const std::optional<BrowserPage>& page,
                        ObservationKind kind, Instant now);
// Ends the open observation; a span under a minute is dropped.
void close_observation(TrackingState& s);
// Keeps the newest kMaxPendingHints closed observations.
void trim_observations(TrackingState& s);

// Closes the current stretch: its payload when the session counted anything, and in
// every case the session and its counters are cleared.
std::optional<SessionPayload> build_sync_payload(TrackingState& s, Instant end);

// Ends the open session for a pause at its last active minute (at `now` on a break or
// without one): its payload when it counted anything, else only the open observation closes.
std::optional<SessionPayload> close_for_pause(TrackingState& s, Instant now);

// Whether a pause also takes the member off the dashboard.
enum class DashboardOnPause { clear, keep };

// Pauses counting for `reason`: the session closes first, so that its payload keeps the
// overtime flag of the stretch, then the break, the away-time offer, the idle run and
// the overtime are cleared.
std::optional<SessionPayload> pause_counting(TrackingState& s, Instant now, PauseReason reason,
                                             DashboardOnPause dashboard = DashboardOnPause::clear);

// What brought the manual work day to its end.
enum class DayEndCause { member, idle, elsewhere };

// Ends the manual work day at `at` and closes its session there; the caller marks the
// payload as the day's end where the service must learn of it.
std::optional<SessionPayload> end_manual_day(TrackingState& s, Instant at, DayEndCause cause);

// Whether counting is on now. `rules` is the caller's copy of the status (none without one).
bool in_counting_window(const TrackingState& s, const std::optional<StatusRules>& rules, Instant now);

// Ends the live session when the stamp still matches the sign-in; takes "state lock".
void mark_session_expired(Engine& engine, const SignInStamp& stamp);

}  // namespace vesk::engine
