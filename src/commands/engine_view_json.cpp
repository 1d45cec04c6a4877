#include "commands/engine_view_json.h"

#include "base/json_stream.h"

namespace vesk::commands {

std::string write_engine_view(const engine::EngineView& v) {
  std::string out;
  out.reserve(1536);
  json::ObjectWriter o(out);
  o.field("todayDate", v.todayDate);
  o.field("todayActiveSeconds", v.todayActiveSeconds);
  o.field("todayIdleSeconds", v.todayIdleSeconds);
  o.field("todayBreakSeconds", v.todayBreakSeconds);
  o.field("breakActive", v.breakActive);
  o.field("breakStartedAtMs", v.breakStartedAtMs);
  o.field("manualWorkDayActive", v.manualWorkDayActive);
  o.field("isOnAutoStopped", v.isOnAutoStopped);
  o.field("isOvertime", v.isOvertime);
  o.field("sessionOpen", v.sessionOpen);
  o.field("pauseReason", v.pauseReason);
  o.field("reclaimMinutes", v.reclaimMinutes);
  o.field("scheduleMode", v.scheduleMode);
  o.field("consentOk", v.consentOk);
  o.field("browserDetailOff", v.browserDetailOff);
  o.field("memberId", v.memberId);
  o.field("timezone", v.timezone);
  o.field("shiftStartMs", v.shiftStartMs);
  o.field("shiftEndMs", v.shiftEndMs);
  o.field("lastDomain", v.lastDomain);
  o.field("lastAppName", v.lastAppName);
  o.field("lastSyncedAtMs", v.lastSyncedAtMs);
  o.field("running", v.running);
  o.field("memberName", v.memberName);
  o.field("orgName", v.orgName);
  o.field("onePerson", v.onePerson);
  o.field("lastActiveTickAtMs", v.lastActiveTickAtMs);
  o.field("resumedAtMs", v.resumedAtMs);
  o.field("dayEndedToday", v.dayEndedToday);
  o.field("nowMs", v.nowMs);
  o.field("updateRequired", v.updateRequired);
  o.field("appVersion", std::string_view(v.appVersion));
  o.key("projects");
  out.push_back('[');
  for (std::size_t i = 0; i < v.projects.size(); ++i) {
    if (i) out.push_back(',');
    json::ObjectWriter p(out);
    p.field("id", std::string_view(v.projects[i].id));
    p.field("name", std::string_view(v.projects[i].name));
    p.close();
  }
  out.push_back(']');
  o.field("currentProjectId", v.currentProjectId);
  o.field("awaitingStart", v.awaitingStart);
  o.field("firstDay", v.firstDay);
  o.field("countingSinceMs", v.countingSinceMs);
  o.field("readyAfterMs", v.readyAfterMs);
  o.field("role", std::string_view(v.role));
  o.field("reviewPending", v.reviewPending);
  o.field("noShifts", v.noShifts);
  o.field("overtimeTailMinutes", v.overtimeTailMinutes);
  o.field("dayStartAuto", v.dayStartAuto);
  o.field("endedByMemberToday", v.endedByMemberToday);
  o.field("dayEndedAtMs", v.dayEndedAtMs);
  o.field("dayIdleEnded", v.dayIdleEnded);
  o.field("dayStartedHow", v.dayStartedHow);
  o.field("dayStartedAtMs", v.dayStartedAtMs);
  o.field("backFromMs", v.backFromMs);
  o.field("reviewAfterMinutes", v.reviewAfterMinutes);
  o.field("reviewSplitAtMs", v.reviewSplitAtMs);
  o.field("otherAppCounts", v.otherAppCounts);
  o.close();
  return out;
}

}  // namespace vesk::commands
