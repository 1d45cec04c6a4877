// The rules of one counted minute: `account_tick` with the day rules it alone uses, the
// application lists, the browser page and the token's local expiry. Everything here is a
// pure function of its arguments; the driver (counting/tick_loop.h) gathers the inputs.
#pragma once

#include "base/clock.h"
#include "base/time.h"
#include "capture/activity_capture.h"
#include "capture/browser_tab.h"
#include "engine/member_status.h"
#include "engine/session.h"
#include "engine/tracking_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::engine {

// What the driver hands to the accounting.
struct TickInput {
  bool token_present = false;
  std::optional<std::int64_t> token_expiry_ms;
  capture::ActivitySample sample;
  std::optional<StatusRules> status;  // absent while the engine holds no status
  Instant now{};
};

struct TokenExpired {
  bool operator==(const TokenExpired&) const = default;
};
struct StatusStep {
  bool forced = false;
  bool operator==(const StatusStep&) const = default;
};
struct Send {
  SessionPayload payload;
  bool operator==(const Send&) const = default;
};
using TickOutput = std::variant<TokenExpired, StatusStep, Send>;

// Accounts one minute into `s` (the caller holds "state lock"); the outputs in the order
// they arose. `entropy` gives the ids of sessions the minute opens.
std::vector<TickOutput> account_tick(TrackingState& s, const TickInput& in, Entropy& entropy = system_entropy());

// The application lists, on the lower-case `id` of an AppIdentity, byte for byte.
bool is_lock_screen_app(std::string_view id);
bool is_system_prompt_app(std::string_view id);
bool is_self_app(std::string_view id);
using capture::is_known_browser;
// `domain` equals an entry, or is a subdomain of one.
bool is_dashboard_domain(std::string_view domain, std::span<const std::string> hosts);

// The front app when it can count: screen unlocked, on the console, not a lock screen.
std::optional<AppIdentity> counted_front_app(const capture::ActivitySample& sample);
// Whether the minute can count: a counted front app, or an unknown one with the screen
// unlocked on the console.
bool front_app_counts(const capture::ActivitySample& sample);

// The sample used while nothing may be sampled (awaiting the start, another client
// counts, a team pause).
capture::ActivitySample empty_sample();

// What the tick keeps of a tab; none for a private tab (unless `include_private`), an
// address that is not http(s) with a host, or an empty host.
std::optional<BrowserPage> browser_page_from_tab(const capture::BrowserTab& tab, bool include_private);

// The day rules of the accounting; the caller holds "state lock".
std::optional<SessionPayload> auto_end_manual_day(TrackingState& s, Instant end);
std::optional<SessionPayload> note_other_app_counts(TrackingState& s, Instant now);
void auto_start_manual_day(TrackingState& s, Instant at, DayStartedHow how);
void apply_pending_start_press(TrackingState& s, api::ScheduleMode mode, Date today, std::string_view zone);
bool in_work_window(const TrackingState& s, const StatusRules& rules, Instant now);

// Whole minutes from `a` to `b`: whole seconds truncated toward zero, then / 60.
std::int64_t whole_minutes(Instant a, Instant b);

}  // namespace vesk::engine
