// A realistic status reply (every one of the 56 keys, nested records filled) and a
// consent reply, for tests that need the service's answer as it arrives.
#pragma once

#include <string_view>

namespace vesk::test {

inline constexpr std::string_view kFullStatusReply = R"({
  "data": {
    "activeBrowserSession": {"id": "bs-1", "last_heartbeat_at": "2026-03-02T08:59:30.000Z",
      "member_id": "m-7", "note": null, "org_id": "o-3", "project_id": null,
      "started_at": "2026-03-02T08:00:00.000Z"},
    "autoTrackingAvailable": true,
    "availableProjects": [
      {"assigned": true, "colour": "#3366ff", "id": "p-1", "name": "Onboarding"},
      {"assigned": false, "colour": "#ff9900", "id": "p-2", "name": "Support rota"},
      {"assigned": true, "colour": "#22aa55", "id": "p-3", "name": "Quarterly review"}
    ],
    "awayAutoDayMinutes": 90,
    "awayAutoGapMinutes": 15,
    "awayAutoUsedTodaySeconds": 420.5,
    "breakActive": false,
    "breakAllowanceMinutes": 60,
    "canClockInEarly": false,
    "chromeWebStoreUrl": "https://chromewebstore.example/detail/vesk",
    "clockInAvailableFrom": "2026-03-02T07:45:00.000Z",
    "consentVersion": "2025-11",
    "countsOnItsOwn": true,
    "currentProjectId": "p-1",
    "currentProjectName": "Onboarding",
    "currentShift": {"displayEnd": "17:00", "displayStart": "09:00", "endUtc": "2026-03-02T16:00:00.000Z",
      "gracePeriodMinutes": 10, "isOvertime": false, "startUtc": "2026-03-02T08:00:00.000Z",
      "templateId": "t-9", "templateName": "Early", "timezone": "Europe/Berlin"},
    "dailyTargetMinutes": 480,
    "dayEndedByMemberOn": null,
    "dayIdleEndMinutes": 120,
    "dayReviewAfterMinutes": 600,
    "dayStartMode": "manual",
    "desktopLastSeenAt": "2026-03-02T08:58:00.000Z",
    "extensionInstalled": true,
    "extensionIsActive": false,
    "extensionLastSeen": "2026-03-01T17:02:11.000Z",
    "freshToken": null,
    "gracePeriodMinutes": 10,
    "isTracking": true,
    "isWorkingDay": true,
    "memberExcludedSites": ["bank.example", "health.example"],
    "memberId": "m-7",
    "memberName": "Ada Lovelace",
    "minimumDesktopVersion": "0.9.0",
    "minimumExtensionVersion": "1.4.2",
    "nextShiftStartDisplay": "Tue 09:00",
    "nextShiftStartUtc": "2026-03-03T08:00:00.000Z",
    "notificationUnreadCount": 3,
    "onePerson": false,
    "orgId": "o-3",
    "orgName": "Analytical Engines Ltd",
    "otherActiveClients": 0,
    "overtimeTailMinutes": 30,
    "pendingApprovalsCount": 1,
    "projectOptions": [{"id": "p-1", "name": "Onboarding"}, {"id": "p-3", "name": "Quarterly review"}],
    "recentTodaySessions": [
      {"activeSeconds": 3600, "endedAt": "2026-03-02T07:00:00.000Z", "id": "s-1", "projectName": null,
       "startedAt": "2026-03-02T06:00:00.000Z"},
      {"activeSeconds": 1800.25, "endedAt": "2026-03-02T08:00:00.000Z", "id": "s-2",
       "projectName": "Onboarding", "startedAt": "2026-03-02T07:30:00.000Z"}
    ],
    "ribbonState": "active_desktop",
    "role": "manager",
    "scheduleMode": "shift",
    "statusRefreshMinutes": 120,
    "syncIntervalMinutes": 5,
    "timezone": "Europe/Berlin",
    "todayActiveSeconds": 5400,
    "trackingBlocklist": ["netflix.com", "youtube.com", "reddit.com"],
    "trackingExcludedApps": [{"id": "org.keepassxc.keepassxc", "name": "KeePassXC"}],
    "trackingMode": "desktop_only",
    "trackingPaused": {"since": "2026-03-02T12:00:00.000Z", "until": null}
  },
  "success": true
})";

inline constexpr std::string_view kConsentReply =
    R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"2025-11","observationsConsented":true,"requiredConsentVersion":"2025-11"},"success":true})";

}  // namespace vesk::test
