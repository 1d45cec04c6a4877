#include "commands/engine_view_json.h"

#include "base/json_writer.h"

namespace vesk::commands {

namespace {

void put(json::Writer& w, bool b) { w.boolean(b); }
void put(json::Writer& w, std::int64_t n) { w.integer(n); }
void put(json::Writer& w, std::uint64_t n) { w.uint(n); }
void put(json::Writer& w, std::uint32_t n) { w.uint(n); }
void put(json::Writer& w, std::string_view s) { w.string(s); }
template <class T>
void put(json::Writer& w, const std::optional<T>& v) {
  if (v)
    put(w, *v);
  else
    w.null();
}

// Every key is written, null where the view holds no value.
struct Fields {
  json::Writer& w;
  template <class T>
  void operator()(std::string_view key, const T& value) {
    w.key(key);
    put(w, value);
  }
};

}  // namespace

std::string write_engine_view(const engine::EngineView& v) {
  json::Writer w(json::Layout::compact, 1536);
  Fields o{w};
  w.begin_object();
  o("todayDate", v.todayDate);
  o("todayActiveSeconds", v.todayActiveSeconds);
  o("todayIdleSeconds", v.todayIdleSeconds);
  o("todayBreakSeconds", v.todayBreakSeconds);
  o("breakActive", v.breakActive);
  o("breakStartedAtMs", v.breakStartedAtMs);
  o("manualWorkDayActive", v.manualWorkDayActive);
  o("isOnAutoStopped", v.isOnAutoStopped);
  o("isOvertime", v.isOvertime);
  o("sessionOpen", v.sessionOpen);
  o("pauseReason", v.pauseReason);
  o("reclaimMinutes", v.reclaimMinutes);
  o("scheduleMode", v.scheduleMode);
  o("consentOk", v.consentOk);
  o("browserDetailOff", v.browserDetailOff);
  o("memberId", v.memberId);
  o("timezone", v.timezone);
  o("shiftStartMs", v.shiftStartMs);
  o("shiftEndMs", v.shiftEndMs);
  o("lastDomain", v.lastDomain);
  o("lastAppName", v.lastAppName);
  o("lastSyncedAtMs", v.lastSyncedAtMs);
  o("running", v.running);
  o("memberName", v.memberName);
  o("orgName", v.orgName);
  o("onePerson", v.onePerson);
  o("lastActiveTickAtMs", v.lastActiveTickAtMs);
  o("resumedAtMs", v.resumedAtMs);
  o("dayEndedToday", v.dayEndedToday);
  o("nowMs", v.nowMs);
  o("updateRequired", v.updateRequired);
  o("appVersion", std::string_view(v.appVersion));
  w.key("projects");
  w.begin_array();
  for (const engine::ProjectChoice& project : v.projects) {
    w.element();
    w.begin_object();
    o("id", std::string_view(project.id));
    o("name", std::string_view(project.name));
    w.end_object();
  }
  w.end_array();
  o("currentProjectId", v.currentProjectId);
  o("awaitingStart", v.awaitingStart);
  o("firstDay", v.firstDay);
  o("countingSinceMs", v.countingSinceMs);
  o("readyAfterMs", v.readyAfterMs);
  o("role", std::string_view(v.role));
  o("reviewPending", v.reviewPending);
  o("noShifts", v.noShifts);
  o("overtimeTailMinutes", v.overtimeTailMinutes);
  o("dayStartAuto", v.dayStartAuto);
  o("endedByMemberToday", v.endedByMemberToday);
  o("dayEndedAtMs", v.dayEndedAtMs);
  o("dayIdleEnded", v.dayIdleEnded);
  o("dayStartedHow", v.dayStartedHow);
  o("dayStartedAtMs", v.dayStartedAtMs);
  o("backFromMs", v.backFromMs);
  o("reviewAfterMinutes", v.reviewAfterMinutes);
  o("reviewSplitAtMs", v.reviewSplitAtMs);
  o("otherAppCounts", v.otherAppCounts);
  w.end_object();
  return w.take();
}

}  // namespace vesk::commands
