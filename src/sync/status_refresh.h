// The engine's copy of the member's status and consent: the derived rules, the refresh
// with its gates and backoff, and what an applied status changes in the tracking state.
//
// The asynchronous operations run on the caller's executor and do their network and
// secret-store work on the blocking pool; none holds an engine lock across a wait.
#pragma once

#include "api/status_records.h"
#include "base/runtime.h"
#include "base/time.h"
#include "engine/connection_state.h"
#include "engine/engine.h"
#include "engine/member_status.h"
#include "engine/session.h"
#include "engine/tracking_state.h"
#include "sync/backoff.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::sync {

using EnginePtr = std::shared_ptr<engine::Engine>;
using engine::ConnectionState;
using engine::SignInStamp;
using MaybeConnection = std::optional<ConnectionState>;

// The consent version this app was built for.
inline constexpr std::string_view kAppConsentVersion = "3.1";

// A forced refresh reuses a result younger than this; 60 s after a 429.
inline constexpr std::chrono::seconds kForcedReuse{5};
inline constexpr std::chrono::seconds kForcedReuseRateLimited{60};
// An unforced refresh skips while the last applied status is younger than this.
inline constexpr std::chrono::seconds kFreshness{30};

// --- Derivations ---

// The rules of a status record, all but `consent_ok` and `dayEndedByMemberOn`.
engine::StatusRules derive_status_rules(const api::ExtensionStatusData& status);
// Whether `version` is at least kAppConsentVersion.
bool consent_version_ok(const std::optional<std::string>& version);
// 60 to 3600 s; 300 s without a usable value.
std::chrono::nanoseconds sync_interval_from(const std::optional<double>& minutes);
// 300 to 43200 s; 7200 s without a usable value.
std::chrono::nanoseconds status_refresh_interval_from(const std::optional<double>& minutes);
// The service's count of today's active seconds (negative 0, beyond u64 its maximum).
std::uint64_t today_seconds_from(double seconds);

// --- Sign-in and retry state ---

// The state of a new sign-in; the caller holds "state lock" and "status lock".
void reset_member_status(engine::MemberStatus& status);
// Back to idle, planned retries cancelled, and no connection state stored.
void reset_backoff(engine::Engine& engine);
// `capture_sign_in` under "state lock".
SignInStamp snapshot_sign_in(engine::Engine& engine);

// --- The refresh ---

// One refresh for the signed-in member (none without a member).
rt::awaitable<MaybeConnection> status_step(EnginePtr engine, bool forced);
rt::awaitable<MaybeConnection> refresh_status_if_signed_in(EnginePtr engine, SignInStamp stamp, bool forced);
// The gates, the fetch, the backoff and the connection state. None: nothing fetched, or
// the result belonged to an earlier sign-in.
rt::awaitable<MaybeConnection> refresh_status(EnginePtr engine, SignInStamp stamp, bool forced);
// The consent and the status requests and the apply.
rt::awaitable<MaybeConnection> fetch_status_and_consent(EnginePtr engine, SignInStamp stamp, std::string token);
// Sleeps `delay`, then runs an unforced step when the retry is still the planned one.
rt::awaitable<void> status_retry_task(EnginePtr engine, Delay delay, std::uint64_t generation);

// What the refresh knew when its fetch started.
struct FetchStart {
  MonoTime mono{};
  Instant utc{};
};

// What the apply knows besides the record: the consent request's `consentCurrent` (none
// when it failed), when the fetch started, the apply's UTC time and the monotonic time
// the status counts as fetched.
struct StatusArrival {
  std::optional<bool> consent;
  FetchStart started;
  Instant now{};
  MonoTime applied_at{};
};

// What the engine's reaction to a status leaves to the driver.
struct StatusReaction {
  // Closed stretches, in the order of the steps that closed them; sent as `Finalize`.
  std::vector<engine::SessionPayload> payloads;
  // A team pause, or the day ended on the service's side: counting since the start ends.
  bool clear_since = false;
  // The day started on its own: the member is marked started in the start book.
  bool started_by_status = false;
  bool operator==(const StatusReaction&) const = default;
};

// The engine's reaction to a status record, without I/O: the member status takes the
// rules (`rules` derived from `status` by the caller; consent and the day-ended date are
// settled here) and the copied fields; the tracking state follows a team pause, which
// client counts, the automatic start, a day ended elsewhere and a project no longer
// offered. The caller holds "state lock" and "status lock".
StatusReaction react_to_status(engine::TrackingState& s, engine::MemberStatus& ms, engine::StatusRules rules,
                               const api::ExtensionStatusData& status, const StatusArrival& in);

// Applies a status record that arrived for `stamp` (all but the token swap): the rules
// and copied fields, the tracking state's reactions, the start book and the payloads it
// closed, sent as `Finalize`. Online, or none when the sign-in changed.
MaybeConnection apply_status(engine::Engine& engine, const SignInStamp& stamp, const api::ExtensionStatusData& status,
                             std::optional<bool> consent, FetchStart started);

// Stores a replacement token for the stamp's member. The secret store is called without
// "state lock"; when the sign-in changed meanwhile, the write is undone.
rt::awaitable<void> swap_fresh_token(EnginePtr engine, SignInStamp stamp, std::string token);

// Closes the open session into a payload (returned, not sent) and sets the project; the
// last app, domain and title survive. The caller holds "state lock".
std::optional<engine::SessionPayload> switch_project(engine::TrackingState& state, std::optional<std::string> project,
                                                     Instant at);

}  // namespace vesk::sync
