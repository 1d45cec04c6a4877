#include "api/status_records.h"

#include "api/read_try.h"

#include <array>
#include <utility>

namespace vesk::api {

namespace {

template <class E, std::size_t N>
using Table = std::array<std::pair<std::string_view, E>, N>;

constexpr Table<RibbonState, 9> kRibbonStates{{
    {"no_shift", RibbonState::no_shift},
    {"before_shift", RibbonState::before_shift},
    {"pre_shift_window", RibbonState::pre_shift_window},
    {"active_extension", RibbonState::active_extension},
    {"active_desktop", RibbonState::active_desktop},
    {"active_not_tracking", RibbonState::active_not_tracking},
    {"clocked_in_browser", RibbonState::clocked_in_browser},
    {"on_break_browser", RibbonState::on_break_browser},
    {"shift_ended", RibbonState::shift_ended},
}};
constexpr Table<MemberRole, 4> kMemberRoles{{
    {"owner", MemberRole::owner},
    {"admin", MemberRole::admin},
    {"manager", MemberRole::manager},
    {"member", MemberRole::member},
}};
constexpr Table<ScheduleMode, 2> kScheduleModes{{
    {"shift", ScheduleMode::shift},
    {"manual", ScheduleMode::manual},
}};
constexpr Table<DayStartMode, 2> kDayStartModes{{
    {"manual", DayStartMode::manual},
    {"auto", DayStartMode::auto_},
}};
constexpr Table<TrackingMode, 5> kTrackingModes{{
    {"extension_only", TrackingMode::extension_only},
    {"extension_with_fallback", TrackingMode::extension_with_fallback},
    {"browser_with_verification", TrackingMode::browser_with_verification},
    {"browser_only", TrackingMode::browser_only},
    {"desktop_only", TrackingMode::desktop_only},
}};

template <class E, std::size_t N>
std::string_view text_of(const Table<E, N>& table, E v) {
  if (v == E::other) return "other";
  return json::enum_name<E>(table, v);
}

// The service's records are JSON objects only (no positional form).
[[nodiscard]] json::Result<json::Fields> record(const json::Value& v, std::span<const std::string_view> names,
                                  std::string_view what) {
  return json::Fields::read(v, names, what, /*allow_array=*/false);
}

constexpr std::array<std::string_view, 7> kBrowserSessionKeys{
    "id", "last_heartbeat_at", "member_id", "note", "org_id", "project_id", "started_at"};
constexpr std::array<std::string_view, 4> kProjectOptionKeys{"assigned", "colour", "id", "name"};
constexpr std::array<std::string_view, 9> kShiftKeys{
    "displayEnd", "displayStart", "endUtc",       "gracePeriodMinutes", "isOvertime",
    "startUtc",   "templateId",   "templateName", "timezone"};
constexpr std::array<std::string_view, 2> kIdNameKeys{"id", "name"};
constexpr std::array<std::string_view, 5> kRecentSessionKeys{
    "activeSeconds", "endedAt", "id", "projectName", "startedAt"};
constexpr std::array<std::string_view, 2> kPausedKeys{"since", "until"};
constexpr std::array<std::string_view, 5> kConsentKeys{
    "consentCurrent", "consentGiven", "consentVersion", "observationsConsented",
    "requiredConsentVersion"};
constexpr std::array<std::string_view, 2> kEnvelopeKeys{"data", "success"};

constexpr std::array<std::string_view, 56> kStatusKeys{
    "activeBrowserSession",
    "autoTrackingAvailable",
    "availableProjects",
    "awayAutoDayMinutes",
    "awayAutoGapMinutes",
    "awayAutoUsedTodaySeconds",
    "breakActive",
    "breakAllowanceMinutes",
    "canClockInEarly",
    "chromeWebStoreUrl",
    "clockInAvailableFrom",
    "consentVersion",
    "countsOnItsOwn",
    "currentProjectId",
    "currentProjectName",
    "currentShift",
    "dailyTargetMinutes",
    "dayEndedByMemberOn",
    "dayIdleEndMinutes",
    "dayReviewAfterMinutes",
    "dayStartMode",
    "desktopLastSeenAt",
    "extensionInstalled",
    "extensionIsActive",
    "extensionLastSeen",
    "freshToken",
    "gracePeriodMinutes",
    "isTracking",
    "isWorkingDay",
    "memberExcludedSites",
    "memberId",
    "memberName",
    "minimumDesktopVersion",
    "minimumExtensionVersion",
    "nextShiftStartDisplay",
    "nextShiftStartUtc",
    "notificationUnreadCount",
    "onePerson",
    "orgId",
    "orgName",
    "otherActiveClients",
    "overtimeTailMinutes",
    "pendingApprovalsCount",
    "projectOptions",
    "recentTodaySessions",
    "ribbonState",
    "role",
    "scheduleMode",
    "statusRefreshMinutes",
    "syncIntervalMinutes",
    "timezone",
    "todayActiveSeconds",
    "trackingBlocklist",
    "trackingExcludedApps",
    "trackingMode",
    "trackingPaused",
};

template <class T, class F>
[[nodiscard]] json::Result<T> read_envelope(const json::Value& v, F&& reader, std::string_view what) {
  VESK_TRY(f, record(v, kEnvelopeKeys, what));
  VESK_TRY(data, f.required("data", reader));
  VESK_TRY(success, f.flag("success"));
  (void)success;  // must be there; its value is never consulted
  return data;
}

}  // namespace

std::string_view ribbon_state_text(RibbonState v) { return text_of(kRibbonStates, v); }
std::string_view member_role_text(MemberRole v) { return text_of(kMemberRoles, v); }
std::string_view schedule_mode_text(ScheduleMode v) { return text_of(kScheduleModes, v); }
std::string_view day_start_mode_text(DayStartMode v) { return text_of(kDayStartModes, v); }
std::string_view tracking_mode_text(TrackingMode v) { return text_of(kTrackingModes, v); }

json::Result<RibbonState> read_ribbon_state(const json::Value& v) {
  return json::read_open_enum<RibbonState>(v, kRibbonStates, RibbonState::other);
}
json::Result<MemberRole> read_member_role(const json::Value& v) {
  return json::read_open_enum<MemberRole>(v, kMemberRoles, MemberRole::other);
}
json::Result<ScheduleMode> read_schedule_mode(const json::Value& v) {
  return json::read_open_enum<ScheduleMode>(v, kScheduleModes, ScheduleMode::other);
}
json::Result<DayStartMode> read_day_start_mode(const json::Value& v) {
  return json::read_open_enum<DayStartMode>(v, kDayStartModes, DayStartMode::other);
}
json::Result<TrackingMode> read_tracking_mode(const json::Value& v) {
  return json::read_open_enum<TrackingMode>(v, kTrackingModes, TrackingMode::other);
}

json::Result<StatusBrowserSession> read_status_browser_session(const json::Value& v) {
  VESK_TRY(f, record(v, kBrowserSessionKeys, "struct StatusBrowserSession"));
  StatusBrowserSession d;
  VESK_TRY(id, f.text("id"));
  VESK_TRY(last_heartbeat_at, f.text("last_heartbeat_at"));
  VESK_TRY(member_id, f.text("member_id"));
  VESK_TRY(note, f.opt_text("note"));
  VESK_TRY(org_id, f.text("org_id"));
  VESK_TRY(project_id, f.opt_text("project_id"));
  VESK_TRY(started_at, f.text("started_at"));
  d.id = std::move(id);
  d.last_heartbeat_at = std::move(last_heartbeat_at);
  d.member_id = std::move(member_id);
  d.note = std::move(note);
  d.org_id = std::move(org_id);
  d.project_id = std::move(project_id);
  d.started_at = std::move(started_at);
  return d;
}

json::Result<StatusProjectOption> read_status_project_option(const json::Value& v) {
  VESK_TRY(f, record(v, kProjectOptionKeys, "struct StatusProjectOption"));
  StatusProjectOption d;
  VESK_TRY(assigned, f.flag("assigned"));
  VESK_TRY(colour, f.text("colour"));
  VESK_TRY(id, f.text("id"));
  VESK_TRY(name, f.text("name"));
  d.assigned = assigned;
  d.colour = std::move(colour);
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

json::Result<CurrentShiftWindow> read_current_shift_window(const json::Value& v) {
  VESK_TRY(f, record(v, kShiftKeys, "struct CurrentShiftWindow"));
  CurrentShiftWindow d;
  VESK_TRY(displayEnd, f.text("displayEnd"));
  VESK_TRY(displayStart, f.text("displayStart"));
  VESK_TRY(endUtc, f.text("endUtc"));
  VESK_TRY(gracePeriodMinutes, f.number("gracePeriodMinutes"));
  VESK_TRY(isOvertime, f.opt_flag("isOvertime"));
  VESK_TRY(startUtc, f.text("startUtc"));
  VESK_TRY(templateId, f.text("templateId"));
  VESK_TRY(templateName, f.text("templateName"));
  VESK_TRY(zone, f.text("timezone"));
  d.displayEnd = std::move(displayEnd);
  d.displayStart = std::move(displayStart);
  d.endUtc = std::move(endUtc);
  d.gracePeriodMinutes = gracePeriodMinutes;
  d.isOvertime = isOvertime;
  d.startUtc = std::move(startUtc);
  d.templateId = std::move(templateId);
  d.templateName = std::move(templateName);
  d.timezone = std::move(zone);
  return d;
}

namespace {
template <class T>
[[nodiscard]] json::Result<T> read_id_name(const json::Value& v, std::string_view what) {
  VESK_TRY(f, record(v, kIdNameKeys, what));
  VESK_TRY(id, f.text("id"));
  VESK_TRY(name, f.text("name"));
  T d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}
}  // namespace

json::Result<ExtensionStatusDataProjectOptionsItem> read_project_options_item(const json::Value& v) {
  return read_id_name<ExtensionStatusDataProjectOptionsItem>(v, "struct ExtensionStatusDataProjectOptionsItem");
}

json::Result<TrackingExcludedApp> read_tracking_excluded_app(const json::Value& v) {
  return read_id_name<TrackingExcludedApp>(v, "struct TrackingExcludedApp");
}

json::Result<RecentTodaySession> read_recent_today_session(const json::Value& v) {
  VESK_TRY(f, record(v, kRecentSessionKeys, "struct RecentTodaySession"));
  RecentTodaySession d;
  VESK_TRY(activeSeconds, f.number("activeSeconds"));
  VESK_TRY(endedAt, f.text("endedAt"));
  VESK_TRY(id, f.text("id"));
  VESK_TRY(projectName, f.opt_text("projectName"));
  VESK_TRY(startedAt, f.text("startedAt"));
  d.activeSeconds = activeSeconds;
  d.endedAt = std::move(endedAt);
  d.id = std::move(id);
  d.projectName = std::move(projectName);
  d.startedAt = std::move(startedAt);
  return d;
}

json::Result<TrackingPaused> read_tracking_paused(const json::Value& v) {
  VESK_TRY(f, record(v, kPausedKeys, "struct TrackingPaused"));
  VESK_TRY(since, f.opt_text("since"));
  VESK_TRY(until, f.opt_text("until"));
  return TrackingPaused{std::move(since), std::move(until)};
}

json::Result<ConsentStatusData> read_consent_status_data(const json::Value& v) {
  VESK_TRY(f, record(v, kConsentKeys, "struct ConsentStatusData"));
  ConsentStatusData d;
  VESK_TRY(consentCurrent, f.flag("consentCurrent"));
  VESK_TRY(consentGiven, f.flag("consentGiven"));
  VESK_TRY(consentVersion, f.opt_text("consentVersion"));
  VESK_TRY(observationsConsented, f.flag("observationsConsented"));
  VESK_TRY(requiredConsentVersion, f.text("requiredConsentVersion"));
  d.consentCurrent = consentCurrent;
  d.consentGiven = consentGiven;
  d.consentVersion = std::move(consentVersion);
  d.observationsConsented = observationsConsented;
  d.requiredConsentVersion = std::move(requiredConsentVersion);
  return d;
}

json::Result<ExtensionStatusData> read_extension_status_data(const json::Value& v) {
  VESK_TRY(f, record(v, kStatusKeys, "struct ExtensionStatusData"));
  ExtensionStatusData d;
  VESK_TRY(activeBrowserSession, f.optional("activeBrowserSession", read_status_browser_session));
  d.activeBrowserSession = std::move(activeBrowserSession);
  VESK_TRY(autoTrackingAvailable, f.opt_flag("autoTrackingAvailable"));
  d.autoTrackingAvailable = std::move(autoTrackingAvailable);
  VESK_TRY(availableProjects, f.list("availableProjects", read_status_project_option, json::Fields::Missing::Fails));
  d.availableProjects = std::move(availableProjects);
  VESK_TRY(awayAutoDayMinutes, f.opt_number("awayAutoDayMinutes"));
  d.awayAutoDayMinutes = std::move(awayAutoDayMinutes);
  VESK_TRY(awayAutoGapMinutes, f.opt_number("awayAutoGapMinutes"));
  d.awayAutoGapMinutes = std::move(awayAutoGapMinutes);
  VESK_TRY(awayAutoUsedTodaySeconds, f.opt_number("awayAutoUsedTodaySeconds"));
  d.awayAutoUsedTodaySeconds = std::move(awayAutoUsedTodaySeconds);
  VESK_TRY(breakActive, f.flag("breakActive"));
  d.breakActive = std::move(breakActive);
  VESK_TRY(breakAllowanceMinutes, f.opt_number("breakAllowanceMinutes"));
  d.breakAllowanceMinutes = std::move(breakAllowanceMinutes);
  VESK_TRY(canClockInEarly, f.opt_flag("canClockInEarly"));
  d.canClockInEarly = std::move(canClockInEarly);
  VESK_TRY(chromeWebStoreUrl, f.opt_text("chromeWebStoreUrl"));
  d.chromeWebStoreUrl = std::move(chromeWebStoreUrl);
  VESK_TRY(clockInAvailableFrom, f.opt_text("clockInAvailableFrom"));
  d.clockInAvailableFrom = std::move(clockInAvailableFrom);
  VESK_TRY(consentVersion, f.opt_text("consentVersion"));
  d.consentVersion = std::move(consentVersion);
  VESK_TRY(countsOnItsOwn, f.opt_flag("countsOnItsOwn"));
  d.countsOnItsOwn = std::move(countsOnItsOwn);
  VESK_TRY(currentProjectId, f.opt_text("currentProjectId"));
  d.currentProjectId = std::move(currentProjectId);
  VESK_TRY(currentProjectName, f.opt_text("currentProjectName"));
  d.currentProjectName = std::move(currentProjectName);
  VESK_TRY(currentShift, f.optional("currentShift", read_current_shift_window));
  d.currentShift = std::move(currentShift);
  VESK_TRY(dailyTargetMinutes, f.opt_number("dailyTargetMinutes"));
  d.dailyTargetMinutes = std::move(dailyTargetMinutes);
  VESK_TRY(dayEndedByMemberOn, f.opt_text("dayEndedByMemberOn"));
  d.dayEndedByMemberOn = std::move(dayEndedByMemberOn);
  VESK_TRY(dayIdleEndMinutes, f.opt_number("dayIdleEndMinutes"));
  d.dayIdleEndMinutes = std::move(dayIdleEndMinutes);
  VESK_TRY(dayReviewAfterMinutes, f.opt_number("dayReviewAfterMinutes"));
  d.dayReviewAfterMinutes = std::move(dayReviewAfterMinutes);
  VESK_TRY(dayStartMode, f.optional("dayStartMode", read_day_start_mode));
  d.dayStartMode = std::move(dayStartMode);
  VESK_TRY(desktopLastSeenAt, f.opt_text("desktopLastSeenAt"));
  d.desktopLastSeenAt = std::move(desktopLastSeenAt);
  VESK_TRY(extensionInstalled, f.opt_flag("extensionInstalled"));
  d.extensionInstalled = std::move(extensionInstalled);
  VESK_TRY(extensionIsActive, f.opt_flag("extensionIsActive"));
  d.extensionIsActive = std::move(extensionIsActive);
  VESK_TRY(extensionLastSeen, f.opt_text("extensionLastSeen"));
  d.extensionLastSeen = std::move(extensionLastSeen);
  VESK_TRY(freshToken, f.opt_text("freshToken"));
  d.freshToken = std::move(freshToken);
  VESK_TRY(gracePeriodMinutes, f.number("gracePeriodMinutes"));
  d.gracePeriodMinutes = std::move(gracePeriodMinutes);
  VESK_TRY(isTracking, f.flag("isTracking"));
  d.isTracking = std::move(isTracking);
  VESK_TRY(isWorkingDay, f.flag("isWorkingDay"));
  d.isWorkingDay = std::move(isWorkingDay);
  VESK_TRY(memberExcludedSites, f.list("memberExcludedSites", json::read_text, json::Fields::Missing::Empty));
  d.memberExcludedSites = std::move(memberExcludedSites);
  VESK_TRY(memberId, f.text("memberId"));
  d.memberId = std::move(memberId);
  VESK_TRY(memberName, f.opt_text("memberName"));
  d.memberName = std::move(memberName);
  VESK_TRY(minimumDesktopVersion, f.opt_text("minimumDesktopVersion"));
  d.minimumDesktopVersion = std::move(minimumDesktopVersion);
  VESK_TRY(minimumExtensionVersion, f.opt_text("minimumExtensionVersion"));
  d.minimumExtensionVersion = std::move(minimumExtensionVersion);
  VESK_TRY(nextShiftStartDisplay, f.opt_text("nextShiftStartDisplay"));
  d.nextShiftStartDisplay = std::move(nextShiftStartDisplay);
  VESK_TRY(nextShiftStartUtc, f.opt_text("nextShiftStartUtc"));
  d.nextShiftStartUtc = std::move(nextShiftStartUtc);
  VESK_TRY(notificationUnreadCount, f.opt_number("notificationUnreadCount"));
  d.notificationUnreadCount = std::move(notificationUnreadCount);
  VESK_TRY(onePerson, f.opt_flag("onePerson"));
  d.onePerson = std::move(onePerson);
  VESK_TRY(orgId, f.text("orgId"));
  d.orgId = std::move(orgId);
  VESK_TRY(orgName, f.opt_text("orgName"));
  d.orgName = std::move(orgName);
  VESK_TRY(otherActiveClients, f.opt_number("otherActiveClients"));
  d.otherActiveClients = std::move(otherActiveClients);
  VESK_TRY(overtimeTailMinutes, f.opt_number("overtimeTailMinutes"));
  d.overtimeTailMinutes = std::move(overtimeTailMinutes);
  VESK_TRY(pendingApprovalsCount, f.opt_number("pendingApprovalsCount"));
  d.pendingApprovalsCount = std::move(pendingApprovalsCount);
  VESK_TRY(projectOptions, f.list("projectOptions", read_project_options_item, json::Fields::Missing::Fails));
  d.projectOptions = std::move(projectOptions);
  VESK_TRY(recentTodaySessions, f.list("recentTodaySessions", read_recent_today_session, json::Fields::Missing::Empty));
  d.recentTodaySessions = std::move(recentTodaySessions);
  VESK_TRY(ribbonState, f.optional("ribbonState", read_ribbon_state));
  d.ribbonState = std::move(ribbonState);
  VESK_TRY(role, f.optional("role", read_member_role));
  d.role = std::move(role);
  VESK_TRY(scheduleMode, f.required("scheduleMode", read_schedule_mode));
  d.scheduleMode = std::move(scheduleMode);
  VESK_TRY(statusRefreshMinutes, f.opt_number("statusRefreshMinutes"));
  d.statusRefreshMinutes = std::move(statusRefreshMinutes);
  VESK_TRY(syncIntervalMinutes, f.opt_number("syncIntervalMinutes"));
  d.syncIntervalMinutes = std::move(syncIntervalMinutes);
  VESK_TRY(zone, f.text("timezone"));
  d.timezone = std::move(zone);
  VESK_TRY(todayActiveSeconds, f.number("todayActiveSeconds"));
  d.todayActiveSeconds = std::move(todayActiveSeconds);
  VESK_TRY(trackingBlocklist, f.list("trackingBlocklist", json::read_text, json::Fields::Missing::Empty));
  d.trackingBlocklist = std::move(trackingBlocklist);
  VESK_TRY(trackingExcludedApps, f.list("trackingExcludedApps", read_tracking_excluded_app, json::Fields::Missing::Empty));
  d.trackingExcludedApps = std::move(trackingExcludedApps);
  VESK_TRY(trackingMode, f.optional("trackingMode", read_tracking_mode));
  d.trackingMode = std::move(trackingMode);
  VESK_TRY(trackingPaused, f.optional("trackingPaused", read_tracking_paused));
  d.trackingPaused = std::move(trackingPaused);
  return d;
}

json::Result<ConsentStatusData> read_consent_status_response(const json::Value& v) {
  return read_envelope<ConsentStatusData>(v, read_consent_status_data, "struct ConsentStatusResponse");
}

json::Result<ExtensionStatusData> read_extension_status_response(const json::Value& v) {
  return read_envelope<ExtensionStatusData>(v, read_extension_status_data, "struct ExtensionStatusResponse");
}

}  // namespace vesk::api
