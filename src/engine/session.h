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

// The state changes that several steps share, each written once.

// What opening the manual work day clears besides the day's own fields. The two marks
// differ by opener: a start press replayed once the mode is known leaves the auto-stop
// mark (the day opens as of the press, before it may have been set), and only the
// member's "start day" overrules an end the service reported.
struct DayOpening {
  DayStartedHow how = DayStartedHow::start_my_day;
  bool clear_auto_stopped = true;
  bool clear_ended_elsewhere = false;
};
// Opens the manual work day at `at`; with `back`, `back_from` keeps the earlier day's end.
void open_manual_day(TrackingState& s, Instant at, DayOpening opening);
// A pause reason of `manual_not_started` or `awaiting_start` becomes none.
void clear_start_pauses(TrackingState& s);

// Ends the pause for `reason` when it is the one in force: counting resumes at `now`.
void lift_pause(TrackingState& s, PauseReason reason, Instant now);

// The day starts on its own (automatic start): the wait for the member's press ends and
// the day stays closed until the manual day opens.
void leave_awaiting_start(TrackingState& s, Instant now);

// Whether the token's expiry also closes the open observation: the tick finds the
// expiry at a minute and stops observing there; a refusal by the service arrives between
// minutes and leaves the span as the last minute left it.
enum class ObservationOnExpiry { close, keep };
void expire_token(TrackingState& s, ObservationOnExpiry observation);

// Whether returning the status backoff to idle also cancels the planned retry: a
// refresh that reached the service (and a new sign-in) cancels it, a successful sync
// round leaves it to run. Takes "backoff lock"; the generation moves after its release.
enum class PlannedRetry { cancel, keep };
void return_backoff_to_idle(Engine& engine, PlannedRetry retry);

// Whether counting is on now. `rules` is the caller's copy of the status (none without one).
bool in_counting_window(const TrackingState& s, const std::optional<StatusRules>& rules, Instant now);

// Ends the live session when the stamp still matches the sign-in; takes "state lock".
void mark_session_expired(Engine& engine, const SignInStamp& stamp);

}  // namespace vesk::engine
