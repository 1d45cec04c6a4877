// The service's status and consent records (GET /api/v1/status, GET /api/v1/consent)
// with the records and enumerations nested in the status.
//
// Field names are the JSON keys. Every record is read strictly: a known key given twice
// or a missing required key fails, unknown keys are skipped, an optional key that is
// missing or null is std::nullopt. Every enumeration has the catch-all member `other`.
#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::api {

enum class RibbonState {
  no_shift,
  before_shift,
  pre_shift_window,
  active_extension,
  active_desktop,
  active_not_tracking,
  clocked_in_browser,
  on_break_browser,
  shift_ended,
  other
};
enum class MemberRole { owner, admin, manager, member, other };
enum class ScheduleMode { shift, manual, other };
// `auto_` is the service's "auto" (a keyword in C++).
enum class DayStartMode { manual, auto_, other };
enum class TrackingMode {
  extension_only,
  extension_with_fallback,
  browser_with_verification,
  browser_only,
  desktop_only,
  other
};

// The service's text of a member; `other` gives "other".
std::string_view ribbon_state_text(RibbonState v);
std::string_view member_role_text(MemberRole v);
std::string_view schedule_mode_text(ScheduleMode v);
std::string_view day_start_mode_text(DayStartMode v);
std::string_view tracking_mode_text(TrackingMode v);

struct StatusBrowserSession {
  std::string id;
  std::string last_heartbeat_at;
  std::string member_id;
  std::optional<std::string> note;
  std::string org_id;
  std::optional<std::string> project_id;
  std::string started_at;
  bool operator==(const StatusBrowserSession&) const = default;
};

struct StatusProjectOption {
  bool assigned = false;
  std::string colour;
  std::string id;
  std::string name;
  bool operator==(const StatusProjectOption&) const = default;
};

struct CurrentShiftWindow {
  std::string displayEnd;
  std::string displayStart;
  std::string endUtc;
  double gracePeriodMinutes = 0;
  std::optional<bool> isOvertime;
  std::string startUtc;
  std::string templateId;
  std::string templateName;
  std::string timezone;
  bool operator==(const CurrentShiftWindow&) const = default;
};

struct ExtensionStatusDataProjectOptionsItem {
  std::string id;
  std::string name;
  bool operator==(const ExtensionStatusDataProjectOptionsItem&) const = default;
};

struct TrackingExcludedApp {
  std::string id;
  std::string name;
  bool operator==(const TrackingExcludedApp&) const = default;
};

struct RecentTodaySession {
  double activeSeconds = 0;
  std::string endedAt;
  std::string id;
  std::optional<std::string> projectName;
  std::string startedAt;
  bool operator==(const RecentTodaySession&) const = default;
};

// Present in the status: the service has paused counting for the member's team.
struct TrackingPaused {
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool operator==(const TrackingPaused&) const = default;
};

struct ConsentStatusData {
  bool consentCurrent = false;
  bool consentGiven = false;
  std::optional<std::string> consentVersion;
  bool observationsConsented = false;
  std::string requiredConsentVersion;
  bool operator==(const ConsentStatusData&) const = default;
};

struct ExtensionStatusData {
  std::optional<StatusBrowserSession> activeBrowserSession;
  std::optional<bool> autoTrackingAvailable;
  std::vector<StatusProjectOption> availableProjects;
  std::optional<double> awayAutoDayMinutes;
  std::optional<double> awayAutoGapMinutes;
  std::optional<double> awayAutoUsedTodaySeconds;
  bool breakActive = false;
  std::optional<double> breakAllowanceMinutes;
  std::optional<bool> canClockInEarly;
  std::optional<std::string> chromeWebStoreUrl;
  std::optional<std::string> clockInAvailableFrom;
  std::optional<std::string> consentVersion;
  std::optional<bool> countsOnItsOwn;
  std::optional<std::string> currentProjectId;
  std::optional<std::string> currentProjectName;
  std::optional<CurrentShiftWindow> currentShift;
  std::optional<double> dailyTargetMinutes;
  std::optional<std::string> dayEndedByMemberOn;
  std::optional<double> dayIdleEndMinutes;
  std::optional<double> dayReviewAfterMinutes;
  std::optional<DayStartMode> dayStartMode;
  std::optional<std::string> desktopLastSeenAt;
  std::optional<bool> extensionInstalled;
  std::optional<bool> extensionIsActive;
  std::optional<std::string> extensionLastSeen;
  std::optional<std::string> freshToken;
  double gracePeriodMinutes = 0;
  bool isTracking = false;
  bool isWorkingDay = false;
  std::vector<std::string> memberExcludedSites;
  std::string memberId;
  std::optional<std::string> memberName;
  std::optional<std::string> minimumDesktopVersion;
  std::optional<std::string> minimumExtensionVersion;
  std::optional<std::string> nextShiftStartDisplay;
  std::optional<std::string> nextShiftStartUtc;
  std::optional<double> notificationUnreadCount;
  std::optional<bool> onePerson;
  std::string orgId;
  std::optional<std::string> orgName;
  std::optional<double> otherActiveClients;
  std::optional<double> overtimeTailMinutes;
  std::optional<double> pendingApprovalsCount;
  std::vector<ExtensionStatusDataProjectOptionsItem> projectOptions;
  std::vector<RecentTodaySession> recentTodaySessions;
  std::optional<RibbonState> ribbonState;
  std::optional<MemberRole> role;
  ScheduleMode scheduleMode = ScheduleMode::other;
  std::optional<double> statusRefreshMinutes;
  std::optional<double> syncIntervalMinutes;
  std::string timezone;
  double todayActiveSeconds = 0;
  std::vector<std::string> trackingBlocklist;
  std::vector<TrackingExcludedApp> trackingExcludedApps;
  std::optional<TrackingMode> trackingMode;
  std::optional<TrackingPaused> trackingPaused;
  bool operator==(const ExtensionStatusData&) const = default;
};

// Record readers: each takes the JSON value of the record.
[[nodiscard]] json::Result<StatusBrowserSession> read_status_browser_session(const json::Value& v);
[[nodiscard]] json::Result<StatusProjectOption> read_status_project_option(const json::Value& v);
[[nodiscard]] json::Result<CurrentShiftWindow> read_current_shift_window(const json::Value& v);
[[nodiscard]] json::Result<ExtensionStatusDataProjectOptionsItem> read_project_options_item(const json::Value& v);
[[nodiscard]] json::Result<RecentTodaySession> read_recent_today_session(const json::Value& v);
[[nodiscard]] json::Result<TrackingExcludedApp> read_tracking_excluded_app(const json::Value& v);
[[nodiscard]] json::Result<TrackingPaused> read_tracking_paused(const json::Value& v);
[[nodiscard]] json::Result<ConsentStatusData> read_consent_status_data(const json::Value& v);
[[nodiscard]] json::Result<ExtensionStatusData> read_extension_status_data(const json::Value& v);

// Enumeration readers: a string or a one-key object with a null value; an unknown text
// gives `other`. Null is not handled here (the status reader decides what it means).
[[nodiscard]] json::Result<RibbonState> read_ribbon_state(const json::Value& v);
[[nodiscard]] json::Result<MemberRole> read_member_role(const json::Value& v);
[[nodiscard]] json::Result<ScheduleMode> read_schedule_mode(const json::Value& v);
[[nodiscard]] json::Result<DayStartMode> read_day_start_mode(const json::Value& v);
[[nodiscard]] json::Result<TrackingMode> read_tracking_mode(const json::Value& v);

// The reply envelopes {"data": record, "success": flag}; both keys are required, the
// value of `success` is not consulted.
[[nodiscard]] json::Result<ConsentStatusData> read_consent_status_response(const json::Value& v);
[[nodiscard]] json::Result<ExtensionStatusData> read_extension_status_response(const json::Value& v);

}  // namespace vesk::api
