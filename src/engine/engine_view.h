// The one read model of the engine: a consistent snapshot of the member's day, the
// service status and the engine flags, with the small time rules used everywhere.
#pragma once

#include "base/time.h"
#include "base/version.h"
#include "engine/member_status.h"
#include "engine/tracking_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

struct Engine;

// The application's own version.
inline constexpr std::string_view kAppVersion = kProductVersion;

struct EngineView {
  std::optional<std::string> todayDate;
  std::uint64_t todayActiveSeconds = 0;
  std::uint64_t todayIdleSeconds = 0;
  std::uint64_t todayBreakSeconds = 0;
  bool breakActive = false;
  std::optional<std::int64_t> breakStartedAtMs;
  bool manualWorkDayActive = false;
  bool isOnAutoStopped = false;
  bool isOvertime = false;
  bool sessionOpen = false;
  std::optional<std::string> pauseReason;
  std::optional<std::uint32_t> reclaimMinutes;
  std::optional<std::string> scheduleMode;
  std::optional<bool> consentOk;
  bool browserDetailOff = false;
  std::optional<std::string> memberId;
  std::optional<std::string> timezone;
  std::optional<std::int64_t> shiftStartMs;
  std::optional<std::int64_t> shiftEndMs;
  std::optional<std::string> lastDomain;
  std::optional<std::string> lastAppName;
  std::optional<std::int64_t> lastSyncedAtMs;
  bool running = false;
  std::optional<std::string> memberName;
  std::optional<std::string> orgName;
  std::optional<bool> onePerson;
  std::optional<std::int64_t> lastActiveTickAtMs;
  std::optional<std::int64_t> resumedAtMs;
  bool dayEndedToday = false;
  std::int64_t nowMs = 0;
  bool updateRequired = false;
  std::string appVersion;
  std::vector<ProjectChoice> projects;
  std::optional<std::string> currentProjectId;
  bool awaitingStart = false;
  bool firstDay = false;
  std::optional<std::int64_t> countingSinceMs;
  std::optional<std::int64_t> readyAfterMs;
  std::string role = "member";
  bool reviewPending = false;
  bool noShifts = false;
  std::int64_t overtimeTailMinutes = 30;
  bool dayStartAuto = false;
  bool endedByMemberToday = false;
  std::optional<std::int64_t> dayEndedAtMs;
  bool dayIdleEnded = false;
  std::optional<std::string> dayStartedHow;
  std::optional<std::int64_t> dayStartedAtMs;
  std::optional<std::int64_t> backFromMs;
  std::optional<std::uint64_t> reviewAfterMinutes;
  std::optional<std::int64_t> reviewSplitAtMs;
  bool otherAppCounts = false;
  bool operator==(const EngineView&) const = default;
};

// Takes "state lock", "status lock" and "since lock" in that order.
EngineView build_engine_view(Engine& engine);
// The camelCase JSON object in field order.
nlohmann::ordered_json engine_view_json(const EngineView& view);

enum class DayMode { shift, manual, unknown };
struct DayModeAndZone {
  DayMode mode = DayMode::unknown;
  std::string zone = "UTC";
};
// Takes "status lock" alone: callers must not hold "state lock".
DayModeAndZone read_day_mode_and_zone(Engine& engine);

Date to_local_date(Instant t, std::string_view zone);

// The next start instant the member waits for, or none.
std::optional<Instant> shift_window_now(const MemberStatus& status, Instant t);

// Whether `app_version` is below `minimum` by the first three numeric pieces.
bool update_required(std::string_view app_version, std::string_view minimum);

// The nine-value digest of the day for the updater; the caller holds the state and
// status locks.
std::array<std::uint8_t, 9> read_day_flags(const TrackingState& state, const MemberStatus& status, bool session_live,
                                           std::uint64_t payloads_in_flight, bool flag0, bool flag1, Instant now);

}  // namespace vesk::engine
