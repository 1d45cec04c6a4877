#include "api/status_records.h"

#include "base/record.h"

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

using json::Field;
using json::Need;
using json::Nullable;
using json::OpenEnum;
using json::required;

// The service's records are JSON objects only (no positional form).
constexpr json::Shape kObjectOnly{json::ArrayForm::none};

constexpr auto kBrowserSession = json::record<StatusBrowserSession>(
    "struct StatusBrowserSession", kObjectOnly,  //
    Field<&StatusBrowserSession::id>{"id", required},
    Field<&StatusBrowserSession::last_heartbeat_at>{"last_heartbeat_at", required},
    Field<&StatusBrowserSession::member_id>{"member_id", required}, Field<&StatusBrowserSession::note>{"note"},
    Field<&StatusBrowserSession::org_id>{"org_id", required}, Field<&StatusBrowserSession::project_id>{"project_id"},
    Field<&StatusBrowserSession::started_at>{"started_at", required});

constexpr auto kProjectOption = json::record<StatusProjectOption>(
    "struct StatusProjectOption", kObjectOnly,  //
    Field<&StatusProjectOption::assigned>{"assigned", required},
    Field<&StatusProjectOption::colour>{"colour", required}, Field<&StatusProjectOption::id>{"id", required},
    Field<&StatusProjectOption::name>{"name", required});

constexpr auto kShift = json::record<CurrentShiftWindow>(
    "struct CurrentShiftWindow", kObjectOnly,  //
    Field<&CurrentShiftWindow::displayEnd>{"displayEnd", required},
    Field<&CurrentShiftWindow::displayStart>{"displayStart", required},
    Field<&CurrentShiftWindow::endUtc>{"endUtc", required},
    Field<&CurrentShiftWindow::gracePeriodMinutes>{"gracePeriodMinutes", required},
    Field<&CurrentShiftWindow::isOvertime>{"isOvertime"}, Field<&CurrentShiftWindow::startUtc>{"startUtc", required},
    Field<&CurrentShiftWindow::templateId>{"templateId", required},
    Field<&CurrentShiftWindow::templateName>{"templateName", required},
    Field<&CurrentShiftWindow::timezone>{"timezone", required});

constexpr auto kProjectOptionsItem = json::record<ExtensionStatusDataProjectOptionsItem>(
    "struct ExtensionStatusDataProjectOptionsItem", kObjectOnly,  //
    Field<&ExtensionStatusDataProjectOptionsItem::id>{"id", required},
    Field<&ExtensionStatusDataProjectOptionsItem::name>{"name", required});

constexpr auto kExcludedApp = json::record<TrackingExcludedApp>("struct TrackingExcludedApp", kObjectOnly,  //
                                                                Field<&TrackingExcludedApp::id>{"id", required},
                                                                Field<&TrackingExcludedApp::name>{"name", required});

constexpr auto kRecentSession = json::record<RecentTodaySession>(
    "struct RecentTodaySession", kObjectOnly,  //
    Field<&RecentTodaySession::activeSeconds>{"activeSeconds", required},
    Field<&RecentTodaySession::endedAt>{"endedAt", required}, Field<&RecentTodaySession::id>{"id", required},
    Field<&RecentTodaySession::projectName>{"projectName"},
    Field<&RecentTodaySession::startedAt>{"startedAt", required});

constexpr auto kPaused =
    json::record<TrackingPaused>("struct TrackingPaused", kObjectOnly,  //
                                 Field<&TrackingPaused::since>{"since"}, Field<&TrackingPaused::until>{"until"});

constexpr auto kConsent = json::record<ConsentStatusData>(
    "struct ConsentStatusData", kObjectOnly,  //
    Field<&ConsentStatusData::consentCurrent>{"consentCurrent", required},
    Field<&ConsentStatusData::consentGiven>{"consentGiven", required},
    Field<&ConsentStatusData::consentVersion>{"consentVersion"},
    Field<&ConsentStatusData::observationsConsented>{"observationsConsented", required},
    Field<&ConsentStatusData::requiredConsentVersion>{"requiredConsentVersion", required});

template <const auto& table>
using Opt = Nullable<json::Nested<table>>;
template <const auto& table>
using ListOf = json::List<json::Nested<table>>;
using S = ExtensionStatusData;

constexpr auto kStatus = json::record<S>(
    "struct ExtensionStatusData", kObjectOnly,  //
    Field<&S::activeBrowserSession, Opt<kBrowserSession>>{"activeBrowserSession"},
    Field<&S::autoTrackingAvailable>{"autoTrackingAvailable"},
    Field<&S::availableProjects, ListOf<kProjectOption>>{"availableProjects", required},
    Field<&S::awayAutoDayMinutes>{"awayAutoDayMinutes"}, Field<&S::awayAutoGapMinutes>{"awayAutoGapMinutes"},
    Field<&S::awayAutoUsedTodaySeconds>{"awayAutoUsedTodaySeconds"}, Field<&S::breakActive>{"breakActive", required},
    Field<&S::breakAllowanceMinutes>{"breakAllowanceMinutes"}, Field<&S::canClockInEarly>{"canClockInEarly"},
    Field<&S::chromeWebStoreUrl>{"chromeWebStoreUrl"}, Field<&S::clockInAvailableFrom>{"clockInAvailableFrom"},
    Field<&S::consentVersion>{"consentVersion"}, Field<&S::countsOnItsOwn>{"countsOnItsOwn"},
    Field<&S::currentProjectId>{"currentProjectId"}, Field<&S::currentProjectName>{"currentProjectName"},
    Field<&S::currentShift, Opt<kShift>>{"currentShift"}, Field<&S::dailyTargetMinutes>{"dailyTargetMinutes"},
    Field<&S::dayEndedByMemberOn>{"dayEndedByMemberOn"}, Field<&S::dayIdleEndMinutes>{"dayIdleEndMinutes"},
    Field<&S::dayReviewAfterMinutes>{"dayReviewAfterMinutes"},
    Field<&S::dayStartMode, Nullable<OpenEnum<DayStartMode, kDayStartModes>>>{"dayStartMode"},
    Field<&S::desktopLastSeenAt>{"desktopLastSeenAt"}, Field<&S::extensionInstalled>{"extensionInstalled"},
    Field<&S::extensionIsActive>{"extensionIsActive"}, Field<&S::extensionLastSeen>{"extensionLastSeen"},
    Field<&S::freshToken>{"freshToken"}, Field<&S::gracePeriodMinutes>{"gracePeriodMinutes", required},
    Field<&S::isTracking>{"isTracking", required}, Field<&S::isWorkingDay>{"isWorkingDay", required},
    Field<&S::memberExcludedSites>{"memberExcludedSites"}, Field<&S::memberId>{"memberId", required},
    Field<&S::memberName>{"memberName"}, Field<&S::minimumDesktopVersion>{"minimumDesktopVersion"},
    Field<&S::minimumExtensionVersion>{"minimumExtensionVersion"},
    Field<&S::nextShiftStartDisplay>{"nextShiftStartDisplay"}, Field<&S::nextShiftStartUtc>{"nextShiftStartUtc"},
    Field<&S::notificationUnreadCount>{"notificationUnreadCount"}, Field<&S::onePerson>{"onePerson"},
    Field<&S::orgId>{"orgId", required}, Field<&S::orgName>{"orgName"},
    Field<&S::otherActiveClients>{"otherActiveClients"}, Field<&S::overtimeTailMinutes>{"overtimeTailMinutes"},
    Field<&S::pendingApprovalsCount>{"pendingApprovalsCount"},
    Field<&S::projectOptions, ListOf<kProjectOptionsItem>>{"projectOptions", required},
    Field<&S::recentTodaySessions, ListOf<kRecentSession>>{"recentTodaySessions"},
    Field<&S::ribbonState, Nullable<OpenEnum<RibbonState, kRibbonStates>>>{"ribbonState"},
    Field<&S::role, Nullable<OpenEnum<MemberRole, kMemberRoles>>>{"role"},
    Field<&S::scheduleMode, OpenEnum<ScheduleMode, kScheduleModes>>{"scheduleMode", required},
    Field<&S::statusRefreshMinutes>{"statusRefreshMinutes"}, Field<&S::syncIntervalMinutes>{"syncIntervalMinutes"},
    Field<&S::timezone>{"timezone", required}, Field<&S::todayActiveSeconds>{"todayActiveSeconds", required},
    Field<&S::trackingBlocklist>{"trackingBlocklist"},
    Field<&S::trackingExcludedApps, ListOf<kExcludedApp>>{"trackingExcludedApps"},
    Field<&S::trackingMode, Nullable<OpenEnum<TrackingMode, kTrackingModes>>>{"trackingMode"},
    Field<&S::trackingPaused, Opt<kPaused>>{"trackingPaused"});

}  // namespace

std::string_view ribbon_state_text(RibbonState v) { return text_of(kRibbonStates, v); }
std::string_view member_role_text(MemberRole v) { return text_of(kMemberRoles, v); }
std::string_view schedule_mode_text(ScheduleMode v) { return text_of(kScheduleModes, v); }
std::string_view day_start_mode_text(DayStartMode v) { return text_of(kDayStartModes, v); }
std::string_view tracking_mode_text(TrackingMode v) { return text_of(kTrackingModes, v); }

json::Result<RibbonState> read_ribbon_state(const json::Value& v) {
  return OpenEnum<RibbonState, kRibbonStates>::read(v);
}
json::Result<MemberRole> read_member_role(const json::Value& v) { return OpenEnum<MemberRole, kMemberRoles>::read(v); }
json::Result<ScheduleMode> read_schedule_mode(const json::Value& v) {
  return OpenEnum<ScheduleMode, kScheduleModes>::read(v);
}
json::Result<DayStartMode> read_day_start_mode(const json::Value& v) {
  return OpenEnum<DayStartMode, kDayStartModes>::read(v);
}
json::Result<TrackingMode> read_tracking_mode(const json::Value& v) {
  return OpenEnum<TrackingMode, kTrackingModes>::read(v);
}

json::Result<StatusBrowserSession> read_status_browser_session(const json::Value& v) {
  return json::read_record(v, kBrowserSession);
}
json::Result<StatusProjectOption> read_status_project_option(const json::Value& v) {
  return json::read_record(v, kProjectOption);
}
json::Result<CurrentShiftWindow> read_current_shift_window(const json::Value& v) {
  return json::read_record(v, kShift);
}
json::Result<ExtensionStatusDataProjectOptionsItem> read_project_options_item(const json::Value& v) {
  return json::read_record(v, kProjectOptionsItem);
}
json::Result<TrackingExcludedApp> read_tracking_excluded_app(const json::Value& v) {
  return json::read_record(v, kExcludedApp);
}
json::Result<RecentTodaySession> read_recent_today_session(const json::Value& v) {
  return json::read_record(v, kRecentSession);
}
json::Result<TrackingPaused> read_tracking_paused(const json::Value& v) { return json::read_record(v, kPaused); }
json::Result<ConsentStatusData> read_consent_status_data(const json::Value& v) {
  return json::read_record(v, kConsent);
}
json::Result<ExtensionStatusData> read_extension_status_data(const json::Value& v) {
  return json::read_record(v, kStatus);
}

json::Result<ConsentStatusData> read_consent_status_response(const json::Value& v) {
  return json::read_envelope<read_consent_status_data>(v, "struct ConsentStatusResponse", kObjectOnly);
}

json::Result<ExtensionStatusData> read_extension_status_response(const json::Value& v) {
  return json::read_envelope<read_extension_status_data>(v, "struct ExtensionStatusResponse", kObjectOnly);
}

}  // namespace vesk::api
