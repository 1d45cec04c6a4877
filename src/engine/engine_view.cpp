#include "engine/engine_view.h"

#include "engine/engine.h"

#include <charconv>
#include <limits>

namespace vesk::engine {

using nlohmann::ordered_json;

std::string_view role_text(Role r) {
  switch (r) {
    case Role::owner: return "owner";
    case Role::admin: return "admin";
    case Role::manager: return "manager";
    case Role::member: return "member";
  }
  return "member";
}

Date to_local_date(Instant t, std::string_view zone) { return local_date(t, zone); }

namespace {

std::optional<std::int64_t> ms(const std::optional<Instant>& t) {
  if (!t) return std::nullopt;
  return to_unix_millis(*t);
}

std::uint64_t version_piece(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (ec != std::errc{} || end != p.data() + p.size()) return 0;
  return n;
}

std::array<std::uint64_t, 3> version_numbers(std::string_view v) {
  std::array<std::uint64_t, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = v.find('.');
    out[i] = version_piece(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool update_required(std::string_view app_version, std::string_view minimum) {
  auto a = version_numbers(app_version);
  auto m = version_numbers(minimum);
  for (std::size_t i = 0; i < 3; ++i)
    if (a[i] != m[i]) return a[i] < m[i];
  return false;
}

std::optional<Instant> shift_window_now(const MemberStatus& status, Instant t) {
  if (!status.rules || status.rules->scheduleMode != api::ScheduleMode::shift) return std::nullopt;
  const StatusRules& r = *status.rules;
  if (r.shift_window) {
    const auto& [start, end] = *r.shift_window;
    if (t < start) return start;
    if (t <= end + r.overtime_tail) return std::nullopt;
  }
  if (r.nextShiftStartUtc && *r.nextShiftStartUtc > t) return r.nextShiftStartUtc;
  return std::nullopt;
}

DayModeAndZone read_day_mode_and_zone(Engine& engine) {
  auto st = engine.status.lock();
  if (!st->rules) return {};
  DayModeAndZone out;
  switch (st->rules->scheduleMode) {
    case api::ScheduleMode::shift: out.mode = DayMode::shift; break;
    case api::ScheduleMode::manual: out.mode = DayMode::manual; break;
    case api::ScheduleMode::other: out.mode = DayMode::unknown; break;
  }
  out.zone = st->rules->zone;
  return out;
}

EngineView build_engine_view(Engine& engine) {
  auto state_guard = engine.state.lock();
  auto status_guard = engine.status.lock();
  const TrackingState& s = *state_guard;
  const MemberStatus& st = *status_guard;
  const StatusRules* rules = st.rules ? &*st.rules : nullptr;

  Instant now = engine.clock.wall_now();
  std::string_view zone = rules ? std::string_view(rules->zone) : std::string_view("UTC");
  Date today = to_local_date(now, zone);

  EngineView v;
  v.appVersion = std::string(kAppVersion);
  v.updateRequired = st.minimum_version && update_required(kAppVersion, *st.minimum_version);

  if (s.today_date) v.todayDate = format_date(*s.today_date);
  v.todayActiveSeconds = s.today_active_seconds;
  v.todayIdleSeconds = s.today_idle_seconds;
  v.todayBreakSeconds = s.today_break_seconds;
  v.breakActive = s.break_active;
  v.breakStartedAtMs = ms(s.break_started_at);
  v.manualWorkDayActive = s.manual_work_day_active;
  v.isOnAutoStopped = s.is_on_auto_stopped;
  v.isOvertime = s.is_overtime;
  v.sessionOpen = s.session_id.has_value();
  if (s.last_pause_reason) v.pauseReason = std::string(pause_reason_text(*s.last_pause_reason));
  if (s.idle_reclaim) v.reclaimMinutes = s.idle_reclaim->minutes;
  if (rules) {
    if (rules->scheduleMode == api::ScheduleMode::shift) v.scheduleMode = "shift";
    if (rules->scheduleMode == api::ScheduleMode::manual) v.scheduleMode = "manual";
    v.consentOk = rules->consent_ok;
    v.timezone = rules->zone;
    if (rules->shift_window) {
      v.shiftStartMs = to_unix_millis(rules->shift_window->first);
      v.shiftEndMs = to_unix_millis(rules->shift_window->second);
    }
  }
  v.browserDetailOff = engine.automation_denied.load();
  v.memberId = s.member_id;
  v.lastDomain = s.last_domain;
  if (s.last_app) v.lastAppName = s.last_app->name;
  v.lastSyncedAtMs = ms(s.last_synced_at);
  v.running = engine.session_live.load();
  v.memberName = st.memberName;
  v.orgName = st.orgName;
  v.onePerson = st.onePerson;
  v.lastActiveTickAtMs = ms(s.last_active_tick_at);
  v.resumedAtMs = ms(s.resumed_at);

  bool ended_on_today = s.work_day_ended_on && *s.work_day_ended_on == today;
  v.dayEndedToday =
      !s.manual_work_day_active && (ended_on_today || (s.day_ended_at && s.today_date && *s.today_date == today));
  v.nowMs = to_unix_millis(now);

  v.projects = st.projects;
  v.currentProjectId = s.current_project;
  v.awaitingStart = s.awaiting_start;
  v.firstDay = s.first_started_on && *s.first_started_on == today;

  {
    auto since = engine.since.lock();
    v.countingSinceMs = ms(*since);
  }

  if (rules) {
    if (s.awaiting_start) v.readyAfterMs = ms(shift_window_now(st, now));
    v.noShifts = rules->scheduleMode == api::ScheduleMode::shift && !rules->shift_window && !rules->nextShiftStartUtc;
    v.overtimeTailMinutes = std::chrono::duration_cast<std::chrono::seconds>(rules->overtime_tail).count() / 60;
    v.role = std::string(role_text(rules->role));
    v.reviewPending = rules->browser_tracking_mode;
    v.dayStartAuto = rules->auto_start;
  }

  bool status_ended_today = rules && rules->dayEndedByMemberOn && *rules->dayEndedByMemberOn == today;
  v.endedByMemberToday = ended_on_today || status_ended_today;
  if (!(status_ended_today && !ended_on_today) && !s.day_ended_elsewhere) v.dayEndedAtMs = ms(s.day_ended_at);
  v.dayIdleEnded = s.day_idle_ended;
  if (s.day_started_how) v.dayStartedHow = std::string(day_started_how_text(*s.day_started_how));
  if (s.manual_work_day_active) v.dayStartedAtMs = ms(s.work_day_started_at);
  v.backFromMs = ms(s.back_from);
  if (rules && rules->review_after_seconds) v.reviewAfterMinutes = *rules->review_after_seconds / 60;
  v.reviewSplitAtMs = ms(s.review_split_at);
  v.otherAppCounts = s.other_app_counts;
  return v;
}

namespace {
template <class T>
ordered_json opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}
}  // namespace

ordered_json engine_view_json(const EngineView& v) {
  ordered_json j = ordered_json::object();
  j["todayDate"] = opt(v.todayDate);
  j["todayActiveSeconds"] = v.todayActiveSeconds;
  j["todayIdleSeconds"] = v.todayIdleSeconds;
  j["todayBreakSeconds"] = v.todayBreakSeconds;
  j["breakActive"] = v.breakActive;
  j["breakStartedAtMs"] = opt(v.breakStartedAtMs);
  j["manualWorkDayActive"] = v.manualWorkDayActive;
  j["isOnAutoStopped"] = v.isOnAutoStopped;
  j["isOvertime"] = v.isOvertime;
  j["sessionOpen"] = v.sessionOpen;
  j["pauseReason"] = opt(v.pauseReason);
  j["reclaimMinutes"] = opt(v.reclaimMinutes);
  j["scheduleMode"] = opt(v.scheduleMode);
  j["consentOk"] = opt(v.consentOk);
  j["browserDetailOff"] = v.browserDetailOff;
  j["memberId"] = opt(v.memberId);
  j["timezone"] = opt(v.timezone);
  j["shiftStartMs"] = opt(v.shiftStartMs);
  j["shiftEndMs"] = opt(v.shiftEndMs);
  j["lastDomain"] = opt(v.lastDomain);
  j["lastAppName"] = opt(v.lastAppName);
  j["lastSyncedAtMs"] = opt(v.lastSyncedAtMs);
  j["running"] = v.running;
  j["memberName"] = opt(v.memberName);
  j["orgName"] = opt(v.orgName);
  j["onePerson"] = opt(v.onePerson);
  j["lastActiveTickAtMs"] = opt(v.lastActiveTickAtMs);
  j["resumedAtMs"] = opt(v.resumedAtMs);
  j["dayEndedToday"] = v.dayEndedToday;
  j["nowMs"] = v.nowMs;
  j["updateRequired"] = v.updateRequired;
  j["appVersion"] = v.appVersion;
  ordered_json projects = ordered_json::array();
  for (const auto& p : v.projects) {
    ordered_json e = ordered_json::object();
    e["id"] = p.id;
    e["name"] = p.name;
    projects.push_back(std::move(e));
  }
  j["projects"] = std::move(projects);
  j["currentProjectId"] = opt(v.currentProjectId);
  j["awaitingStart"] = v.awaitingStart;
  j["firstDay"] = v.firstDay;
  j["countingSinceMs"] = opt(v.countingSinceMs);
  j["readyAfterMs"] = opt(v.readyAfterMs);
  j["role"] = v.role;
  j["reviewPending"] = v.reviewPending;
  j["noShifts"] = v.noShifts;
  j["overtimeTailMinutes"] = v.overtimeTailMinutes;
  j["dayStartAuto"] = v.dayStartAuto;
  j["endedByMemberToday"] = v.endedByMemberToday;
  j["dayEndedAtMs"] = opt(v.dayEndedAtMs);
  j["dayIdleEnded"] = v.dayIdleEnded;
  j["dayStartedHow"] = opt(v.dayStartedHow);
  j["dayStartedAtMs"] = opt(v.dayStartedAtMs);
  j["backFromMs"] = opt(v.backFromMs);
  j["reviewAfterMinutes"] = opt(v.reviewAfterMinutes);
  j["reviewSplitAtMs"] = opt(v.reviewSplitAtMs);
  j["otherAppCounts"] = v.otherAppCounts;
  return j;
}

std::array<std::uint8_t, 9> read_day_flags(const TrackingState& s, const MemberStatus& status, bool session_live,
                                           std::uint64_t payloads_in_flight, bool flag0, bool flag1, Instant now) {
  std::string_view zone = status.rules ? std::string_view(status.rules->zone) : std::string_view("UTC");
  Date today = to_local_date(now, zone);
  std::array<std::uint8_t, 9> out{};
  out[0] = flag0;
  out[1] = flag1;
  out[2] = session_live && s.member_id && !s.token_expired;
  out[3] = s.break_active;
  out[4] = s.idle_reclaim.has_value();
  out[5] = (s.work_day_ended_on && *s.work_day_ended_on == today) ||
           (s.shift_clocked_out_date && *s.shift_clocked_out_date == today);
  out[6] = payloads_in_flight > 0 || !s.pending_sync.empty() || s.active_seconds_delta != 0 ||
           s.idle_seconds_delta != 0 || s.break_seconds_delta != 0;
  out[7] = status.rules ? (status.rules->consent_ok ? 1 : 0) : 2;
  out[8] = s.last_pause_reason ? static_cast<std::uint8_t>(*s.last_pause_reason) : 255;
  return out;
}

}  // namespace vesk::engine
