// The engine's copy of the service's status and consent, the values derived from it,
// and the status retry state.
#pragma once

#include "api/status_records.h"
#include "base/async.h"
#include "base/clock.h"
#include "base/time.h"
#include "engine/connection_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

using Date = date::year_month_day;
using Seconds = std::chrono::seconds;

enum class CountingClient { this_app, other_app, undecided };
enum class Role { owner, admin, manager, member };

std::string_view role_text(Role r);

// A project the member may choose.
struct ProjectChoice {
  std::string id;
  std::string name;
  bool operator==(const ProjectChoice&) const = default;
};

// The values derived from the last applied status; replaced whole by each one.
struct StatusRules {
  Seconds overtime_tail{1800};
  Seconds day_idle_end{7200};
  std::optional<std::uint64_t> review_after_seconds;
  std::vector<std::string> trackingBlocklist;
  std::set<std::string> excluded_app_ids;
  std::optional<std::pair<Instant, Instant>> shift_window;
  std::optional<Instant> nextShiftStartUtc;
  std::optional<Date> dayEndedByMemberOn;
  // The IANA name of the member's zone ("UTC" when the status named no known zone).
  std::string zone = "UTC";
  bool schedule_unset = true;
  bool consent_ok = false;
  bool browser_tracking_mode = false;
  bool auto_start = false;
  api::ScheduleMode scheduleMode = api::ScheduleMode::other;
  CountingClient counting_client = CountingClient::undecided;
  std::optional<bool> autoTrackingAvailable;
  bool trackingPaused = false;
  Role role = Role::member;
  bool operator==(const StatusRules&) const = default;
};

// The outcome of the last completed refresh of one sign-in.
struct StatusCache {
  MonoTime fetched_at{};
  std::optional<ConnectionState> result;
};

// Serialises the refreshes of one sign-in; held across the two requests.
struct RefreshLock {
  async::AsyncMutex mutex;
  StatusCache cache;  // touched only while `mutex` is held
};

struct MemberStatus {
  std::optional<std::uint64_t> todayActiveSeconds;
  std::optional<StatusRules> rules;  // a status is held exactly when present
  std::vector<ProjectChoice> projects;
  std::optional<std::string> memberName;
  std::optional<std::string> orgName;
  std::optional<std::string> minimum_version;
  std::optional<std::string> consentVersion;
  std::optional<std::string> timezone;
  // Derived from minutes, so they keep the fraction of a second.
  std::chrono::nanoseconds sync_interval{Seconds(300)};
  std::chrono::nanoseconds status_refresh_interval{Seconds(7200)};
  std::optional<MonoTime> last_fetch_at;
  std::optional<MonoTime> day_action_posted_at;
  std::shared_ptr<RefreshLock> refresh_lock = std::make_shared<RefreshLock>();
  std::uint64_t sign_in_generation = 0;
  std::optional<bool> consentCurrent;
  std::optional<bool> onePerson;
};

struct Backoff {
  std::optional<MonoTime> next_try;
  std::uint32_t attempt = 0;
};

}  // namespace vesk::engine
