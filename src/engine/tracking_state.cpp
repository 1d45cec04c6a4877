#include "engine/tracking_state.h"

#include "engine/json_read.h"
#include "engine/pretty_writer.h"

#include <fmt/format.h>

namespace vesk::engine {

using detail::nullable;
using detail::RecordReader;
using nlohmann::ordered_json;

namespace {

constexpr std::array<std::pair<std::string_view, PauseReason>, 10> kPauseReasons{{
    {"idle", PauseReason::idle},
    {"unfocused", PauseReason::unfocused},
    {"on_dashboard", PauseReason::on_dashboard},
    {"outside_shift", PauseReason::outside_shift},
    {"break", PauseReason::break_},
    {"token_expired", PauseReason::token_expired},
    {"manual_not_started", PauseReason::manual_not_started},
    {"awaiting_start", PauseReason::awaiting_start},
    {"team_paused", PauseReason::team_paused},
    {"other_app_counts", PauseReason::other_app_counts},
}};

constexpr std::array<std::pair<std::string_view, DayStartedHow>, 5> kDayStartedHow{{
    {"start_my_day", DayStartedHow::start_my_day},
    {"start_now", DayStartedHow::start_now},
    {"auto", DayStartedHow::auto_},
    {"again", DayStartedHow::again},
    {"back", DayStartedHow::back},
}};

constexpr std::array<std::pair<std::string_view, ObservationKind>, 2> kKinds{{
    {"active", ObservationKind::active},
    {"idle", ObservationKind::idle},
}};

constexpr std::array<std::pair<std::string_view, api::DayAction>, 2> kDayActions{{
    {"end", api::DayAction::end},
    {"start_again", api::DayAction::start_again},
}};

constexpr std::array<std::string_view, 2> kReclaimKeys{"minutes", "captured_at"};
constexpr std::array<std::string_view, 2> kAppKeys{"id", "name"};
constexpr std::array<std::string_view, 4> kDayActionKeys{"action", "pressed_at", "on", "tz"};
constexpr std::array<std::string_view, 6> kOpenKeys{"app", "kind", "started_at", "last_tick_at", "domain", "page_title"};
constexpr std::array<std::string_view, 6> kClosedKeys{"app_name", "kind", "started_at", "ended_at", "domain", "page_title"};
constexpr std::array<std::string_view, 13> kPayloadKeys{
    "session_id",      "member_id",      "started_at",      "ended_at", "active_seconds",
    "idle_seconds",    "break_seconds",  "is_overtime",     "current_project",
    "last_domain",     "last_page_title", "last_app",       "ended_by_end_day"};
constexpr std::string_view kUnsentKey = "unsent_payloads";

[[nodiscard]] json::Result<PauseReason> read_pause_reason(const json::Value& v) {
  return json::read_closed_enum<PauseReason>(v, kPauseReasons);
}
[[nodiscard]] json::Result<DayStartedHow> read_day_started_how(const json::Value& v) {
  return json::read_closed_enum<DayStartedHow>(v, kDayStartedHow);
}
[[nodiscard]] json::Result<ObservationKind> read_kind(const json::Value& v) {
  return json::read_closed_enum<ObservationKind>(v, kKinds);
}
[[nodiscard]] json::Result<api::DayAction> read_day_action(const json::Value& v) {
  return json::read_closed_enum<api::DayAction>(v, kDayActions);
}

[[nodiscard]] json::Result<IdleReclaim> read_idle_reclaim(const json::Value& v) {
  auto f = json::Fields::read(v, kReclaimKeys, "struct IdleReclaim");
  if (!f) return std::unexpected(std::move(f.error()));
  IdleReclaim out;
  RecordReader r(*f);
  r.must("minutes", out.minutes, json::read_u32);
  r.must("captured_at", out.captured_at, read_instant);
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

[[nodiscard]] json::Result<PendingDayAction> read_pending_day_action(const json::Value& v) {
  auto f = json::Fields::read(v, kDayActionKeys, "struct PendingDayAction");
  if (!f) return std::unexpected(std::move(f.error()));
  PendingDayAction out;
  RecordReader r(*f);
  r.must("action", out.action, read_day_action);
  r.must("pressed_at", out.pressed_at, read_instant);
  r.must("on", out.on, read_date);
  r.maybe("tz", out.tz, json::read_text);
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

[[nodiscard]] json::Result<OpenObservation> read_open_observation(const json::Value& v) {
  auto f = json::Fields::read(v, kOpenKeys, "struct OpenObservation");
  if (!f) return std::unexpected(std::move(f.error()));
  OpenObservation out;
  RecordReader r(*f);
  r.must("app", out.app, read_app_identity);
  r.must("kind", out.kind, read_kind);
  r.must("started_at", out.started_at, read_instant);
  r.must("last_tick_at", out.last_tick_at, read_instant);
  r.maybe("domain", out.domain, nullable(json::read_text));
  r.maybe("page_title", out.page_title, nullable(json::read_text));
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

[[nodiscard]] json::Result<ClosedObservation> read_closed_observation(const json::Value& v) {
  auto f = json::Fields::read(v, kClosedKeys, "struct ClosedObservation");
  if (!f) return std::unexpected(std::move(f.error()));
  ClosedObservation out;
  RecordReader r(*f);
  r.must("app_name", out.app_name, json::read_text);
  r.must("kind", out.kind, read_kind);
  r.must("started_at", out.started_at, read_instant);
  r.must("ended_at", out.ended_at, read_instant);
  r.maybe("domain", out.domain, nullable(json::read_text));
  r.maybe("page_title", out.page_title, nullable(json::read_text));
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

template <class F>
auto list_of(F reader) {
  return [reader](const json::Value& v) { return json::read_list(v, reader); };
}

ordered_json opt_text(const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(nullptr); }
ordered_json opt_instant(const std::optional<Instant>& t) {
  return t ? ordered_json(to_rfc3339(*t)) : ordered_json(nullptr);
}
ordered_json opt_date(const std::optional<Date>& d) { return d ? ordered_json(format_date(*d)) : ordered_json(nullptr); }

ordered_json app_json(const AppIdentity& a) {
  ordered_json j = ordered_json::object();
  j["id"] = a.id;
  j["name"] = a.name;
  return j;
}

}  // namespace

const std::array<std::string_view, 54> kTrackingStateKeys{
    "token_expired",        "member_id",           "org_id",
    "session_id",           "session_started_at",  "active_seconds_delta",
    "idle_seconds_delta",   "break_seconds_delta", "session_active_seconds",
    "session_idle_seconds", "session_break_seconds", "today_active_seconds",
    "today_idle_seconds",   "today_break_seconds", "today_date",
    "break_active",         "break_started_at",    "consecutive_idle_minutes",
    "idle_reclaim",         "retry_count",         "last_synced_at",
    "pending_sync",         "last_app",            "last_domain",
    "last_page_title",      "current_project",     "last_active_tick_at",
    "last_tick_at",         "resumed_at",          "work_day_ended_on",
    "awaiting_start",       "first_started_on",    "start_pressed_unknown_mode",
    "day_ended_at",         "day_idle_ended",      "day_started_how",
    "back_from",            "last_activity_at",    "review_split_at",
    "refused_sessions",     "day_ended_elsewhere", "pending_day_action",
    "other_app_counts",     "idle_since_active",   "manual_work_day_active",
    "work_day_started_at",  "is_on_auto_stopped",  "is_overtime",
    "overtime_minutes",     "shift_clocked_out_date", "is_on_dashboard",
    "last_pause_reason",    "current_hint",        "pending_hints",
};

std::string_view pause_reason_text(PauseReason r) { return json::enum_name<PauseReason>(kPauseReasons, r); }
std::string_view day_started_how_text(DayStartedHow h) { return json::enum_name<DayStartedHow>(kDayStartedHow, h); }
std::string_view observation_kind_name(ObservationKind k) { return json::enum_name<ObservationKind>(kKinds, k); }

json::Result<Instant> read_instant(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "an RFC 3339 date-time"));
  auto t = parse_rfc3339(v.as_string());
  if (!t) return std::unexpected(json::data_error(fmt::format("invalid date-time: {}", v.describe())));
  return *t;
}

json::Result<Date> read_date(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a date"));
  auto d = parse_date(v.as_string());
  if (!d) return std::unexpected(json::data_error(fmt::format("invalid date: {}", v.describe())));
  return *d;
}

json::Result<AppIdentity> read_app_identity(const json::Value& v) {
  auto f = json::Fields::read(v, kAppKeys, "struct AppIdentity");
  if (!f) return std::unexpected(std::move(f.error()));
  AppIdentity out;
  RecordReader r(*f);
  r.must("id", out.id, json::read_text);
  r.must("name", out.name, json::read_text);
  if (r.error()) return std::unexpected(*r.error());
  return out;
}

json::Result<TrackingState> read_tracking_state(const json::Value& v) {
  // The array form may stop early: the values it lacks take their defaults.
  json::Value as_object;
  const json::Value* source = &v;
  if (v.is_array()) {
    const auto& arr = v.as_array();
    if (arr.size() > kTrackingStateKeys.size())
      return std::unexpected(json::data_error(fmt::format(
          "invalid length {}, expected struct TrackingState with at most {} elements", arr.size(),
          kTrackingStateKeys.size())));
    json::Object obj;
    obj.reserve(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) obj.emplace_back(std::string(kTrackingStateKeys[i]), arr[i]);
    as_object = json::Value(std::move(obj));
    source = &as_object;
  }
  auto f = json::Fields::read(*source, kTrackingStateKeys, "struct TrackingState", false);
  if (!f) return std::unexpected(std::move(f.error()));

  TrackingState s;
  RecordReader r(*f);
  auto text = nullable(json::read_text);
  auto instant = nullable(read_instant);
  auto date = nullable(read_date);
  r.maybe("token_expired", s.token_expired, json::read_flag);
  r.maybe("member_id", s.member_id, text);
  r.maybe("org_id", s.org_id, text);
  r.maybe("session_id", s.session_id, text);
  r.maybe("session_started_at", s.session_started_at, instant);
  r.maybe("active_seconds_delta", s.active_seconds_delta, json::read_u64);
  r.maybe("idle_seconds_delta", s.idle_seconds_delta, json::read_u64);
  r.maybe("break_seconds_delta", s.break_seconds_delta, json::read_u64);
  r.maybe("session_active_seconds", s.session_active_seconds, json::read_u64);
  r.maybe("session_idle_seconds", s.session_idle_seconds, json::read_u64);
  r.maybe("session_break_seconds", s.session_break_seconds, json::read_u64);
  r.maybe("today_active_seconds", s.today_active_seconds, json::read_u64);
  r.maybe("today_idle_seconds", s.today_idle_seconds, json::read_u64);
  r.maybe("today_break_seconds", s.today_break_seconds, json::read_u64);
  r.maybe("today_date", s.today_date, date);
  r.maybe("break_active", s.break_active, json::read_flag);
  r.maybe("break_started_at", s.break_started_at, instant);
  r.maybe("consecutive_idle_minutes", s.consecutive_idle_minutes, json::read_u32);
  r.maybe("idle_reclaim", s.idle_reclaim, nullable(read_idle_reclaim));
  r.maybe("retry_count", s.retry_count, json::read_u32);
  r.maybe("last_synced_at", s.last_synced_at, instant);
  r.maybe("pending_sync", s.pending_sync, api::read_sync_requests);
  r.maybe("last_app", s.last_app, nullable(read_app_identity));
  r.maybe("last_domain", s.last_domain, text);
  r.maybe("last_page_title", s.last_page_title, text);
  r.maybe("current_project", s.current_project, text);
  r.maybe("last_active_tick_at", s.last_active_tick_at, instant);
  r.maybe("last_tick_at", s.last_tick_at, instant);
  r.maybe("resumed_at", s.resumed_at, instant);
  r.maybe("work_day_ended_on", s.work_day_ended_on, date);
  r.maybe("awaiting_start", s.awaiting_start, json::read_flag);
  r.maybe("first_started_on", s.first_started_on, date);
  r.maybe("start_pressed_unknown_mode", s.start_pressed_unknown_mode, instant);
  r.maybe("day_ended_at", s.day_ended_at, instant);
  r.maybe("day_idle_ended", s.day_idle_ended, json::read_flag);
  r.maybe("day_started_how", s.day_started_how, nullable(read_day_started_how));
  r.maybe("back_from", s.back_from, instant);
  r.maybe("last_activity_at", s.last_activity_at, instant);
  r.maybe("review_split_at", s.review_split_at, instant);
  r.maybe("refused_sessions", s.refused_sessions, list_of(json::read_text));
  r.maybe("day_ended_elsewhere", s.day_ended_elsewhere, json::read_flag);
  r.maybe("pending_day_action", s.pending_day_action, nullable(read_pending_day_action));
  r.maybe("other_app_counts", s.other_app_counts, json::read_flag);
  r.maybe("idle_since_active", s.idle_since_active, json::read_u64);
  r.maybe("manual_work_day_active", s.manual_work_day_active, json::read_flag);
  r.maybe("work_day_started_at", s.work_day_started_at, instant);
  r.maybe("is_on_auto_stopped", s.is_on_auto_stopped, json::read_flag);
  r.maybe("is_overtime", s.is_overtime, json::read_flag);
  r.maybe("overtime_minutes", s.overtime_minutes, json::read_u32);
  r.maybe("shift_clocked_out_date", s.shift_clocked_out_date, date);
  r.maybe("is_on_dashboard", s.is_on_dashboard, json::read_flag);
  r.maybe("last_pause_reason", s.last_pause_reason, nullable(read_pause_reason));
  r.maybe("current_hint", s.current_hint, nullable(read_open_observation));
  r.maybe("pending_hints", s.pending_hints, list_of(read_closed_observation));
  if (r.error()) return std::unexpected(*r.error());
  if (v.is_object()) {
    const json::Value* unsent = nullptr;
    for (const auto& [key, value] : v.as_object()) {
      if (key != kUnsentKey) continue;
      if (unsent) return std::unexpected(json::data_error(fmt::format("duplicate field `{}`", kUnsentKey)));
      unsent = &value;
    }
    if (unsent) {
      auto list = json::read_list(*unsent, read_session_payload);
      if (!list) return std::unexpected(std::move(list.error()));
      s.unsent_payloads = std::move(*list);
    }
  }
  return s;
}

json::Result<SessionPayload> read_session_payload(const json::Value& v) {
  auto f = json::Fields::read(v, kPayloadKeys, "struct SessionPayload");
  if (!f) return std::unexpected(std::move(f.error()));
  SessionPayload p;
  RecordReader r(*f);
  auto text = nullable(json::read_text);
  r.must("session_id", p.session_id, json::read_text);
  r.maybe("member_id", p.member_id, text);
  r.must("started_at", p.started_at, read_instant);
  r.must("ended_at", p.ended_at, read_instant);
  r.must("active_seconds", p.active_seconds, json::read_u64);
  r.must("idle_seconds", p.idle_seconds, json::read_u64);
  r.must("break_seconds", p.break_seconds, json::read_u64);
  r.maybe("is_overtime", p.is_overtime, json::read_flag);
  r.maybe("current_project", p.current_project, text);
  r.maybe("last_domain", p.last_domain, text);
  r.maybe("last_page_title", p.last_page_title, text);
  r.maybe("last_app", p.last_app, nullable(read_app_identity));
  r.maybe("ended_by_end_day", p.ended_by_end_day, json::read_flag);
  if (r.error()) return std::unexpected(*r.error());
  return p;
}

json::Result<TrackingState> parse_tracking_state(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_tracking_state(*v);
}

ordered_json tracking_state_json(const TrackingState& s) {
  ordered_json j = ordered_json::object();
  j["token_expired"] = s.token_expired;
  j["member_id"] = opt_text(s.member_id);
  j["org_id"] = opt_text(s.org_id);
  j["session_id"] = opt_text(s.session_id);
  j["session_started_at"] = opt_instant(s.session_started_at);
  j["active_seconds_delta"] = s.active_seconds_delta;
  j["idle_seconds_delta"] = s.idle_seconds_delta;
  j["break_seconds_delta"] = s.break_seconds_delta;
  j["session_active_seconds"] = s.session_active_seconds;
  j["session_idle_seconds"] = s.session_idle_seconds;
  j["session_break_seconds"] = s.session_break_seconds;
  j["today_active_seconds"] = s.today_active_seconds;
  j["today_idle_seconds"] = s.today_idle_seconds;
  j["today_break_seconds"] = s.today_break_seconds;
  j["today_date"] = opt_date(s.today_date);
  j["break_active"] = s.break_active;
  j["break_started_at"] = opt_instant(s.break_started_at);
  j["consecutive_idle_minutes"] = s.consecutive_idle_minutes;
  if (s.idle_reclaim) {
    ordered_json r = ordered_json::object();
    r["minutes"] = s.idle_reclaim->minutes;
    r["captured_at"] = to_rfc3339(s.idle_reclaim->captured_at);
    j["idle_reclaim"] = std::move(r);
  } else {
    j["idle_reclaim"] = nullptr;
  }
  j["retry_count"] = s.retry_count;
  j["last_synced_at"] = opt_instant(s.last_synced_at);
  ordered_json pending = ordered_json::array();
  for (const auto& req : s.pending_sync) pending.push_back(api::sync_request_json(req));
  j["pending_sync"] = std::move(pending);
  j["last_app"] = s.last_app ? app_json(*s.last_app) : ordered_json(nullptr);
  j["last_domain"] = opt_text(s.last_domain);
  j["last_page_title"] = opt_text(s.last_page_title);
  j["current_project"] = opt_text(s.current_project);
  j["last_active_tick_at"] = opt_instant(s.last_active_tick_at);
  j["last_tick_at"] = opt_instant(s.last_tick_at);
  j["resumed_at"] = opt_instant(s.resumed_at);
  j["work_day_ended_on"] = opt_date(s.work_day_ended_on);
  j["awaiting_start"] = s.awaiting_start;
  j["first_started_on"] = opt_date(s.first_started_on);
  j["start_pressed_unknown_mode"] = opt_instant(s.start_pressed_unknown_mode);
  j["day_ended_at"] = opt_instant(s.day_ended_at);
  j["day_idle_ended"] = s.day_idle_ended;
  j["day_started_how"] = s.day_started_how ? ordered_json(day_started_how_text(*s.day_started_how)) : ordered_json(nullptr);
  j["back_from"] = opt_instant(s.back_from);
  j["last_activity_at"] = opt_instant(s.last_activity_at);
  j["review_split_at"] = opt_instant(s.review_split_at);
  j["refused_sessions"] = s.refused_sessions.empty() ? ordered_json::array() : ordered_json(s.refused_sessions);
  j["day_ended_elsewhere"] = s.day_ended_elsewhere;
  if (s.pending_day_action) {
    const auto& a = *s.pending_day_action;
    ordered_json p = ordered_json::object();
    p["action"] = api::day_action_text(a.action);
    p["pressed_at"] = to_rfc3339(a.pressed_at);
    p["on"] = format_date(a.on);
    p["tz"] = a.tz;
    j["pending_day_action"] = std::move(p);
  } else {
    j["pending_day_action"] = nullptr;
  }
  j["other_app_counts"] = s.other_app_counts;
  j["idle_since_active"] = s.idle_since_active;
  j["manual_work_day_active"] = s.manual_work_day_active;
  j["work_day_started_at"] = opt_instant(s.work_day_started_at);
  j["is_on_auto_stopped"] = s.is_on_auto_stopped;
  j["is_overtime"] = s.is_overtime;
  j["overtime_minutes"] = s.overtime_minutes;
  j["shift_clocked_out_date"] = opt_date(s.shift_clocked_out_date);
  j["is_on_dashboard"] = s.is_on_dashboard;
  j["last_pause_reason"] = s.last_pause_reason ? ordered_json(pause_reason_text(*s.last_pause_reason)) : ordered_json(nullptr);
  if (s.current_hint) {
    const auto& h = *s.current_hint;
    ordered_json o = ordered_json::object();
    o["app"] = app_json(h.app);
    o["kind"] = observation_kind_name(h.kind);
    o["started_at"] = to_rfc3339(h.started_at);
    o["last_tick_at"] = to_rfc3339(h.last_tick_at);
    o["domain"] = opt_text(h.domain);
    o["page_title"] = opt_text(h.page_title);
    j["current_hint"] = std::move(o);
  } else {
    j["current_hint"] = nullptr;
  }
  ordered_json hints = ordered_json::array();
  for (const auto& h : s.pending_hints) {
    ordered_json o = ordered_json::object();
    o["app_name"] = h.app_name;
    o["kind"] = observation_kind_name(h.kind);
    o["started_at"] = to_rfc3339(h.started_at);
    o["ended_at"] = to_rfc3339(h.ended_at);
    o["domain"] = opt_text(h.domain);
    o["page_title"] = opt_text(h.page_title);
    hints.push_back(std::move(o));
  }
  j["pending_hints"] = std::move(hints);
  if (!s.unsent_payloads.empty()) {
    ordered_json unsent = ordered_json::array();
    for (const auto& p : s.unsent_payloads) {
      ordered_json o = ordered_json::object();
      o["session_id"] = p.session_id;
      o["member_id"] = opt_text(p.member_id);
      o["started_at"] = to_rfc3339(p.started_at);
      o["ended_at"] = to_rfc3339(p.ended_at);
      o["active_seconds"] = p.active_seconds;
      o["idle_seconds"] = p.idle_seconds;
      o["break_seconds"] = p.break_seconds;
      o["is_overtime"] = p.is_overtime;
      o["current_project"] = opt_text(p.current_project);
      o["last_domain"] = opt_text(p.last_domain);
      o["last_page_title"] = opt_text(p.last_page_title);
      o["last_app"] = p.last_app ? app_json(*p.last_app) : ordered_json(nullptr);
      o["ended_by_end_day"] = p.ended_by_end_day;
      unsent.push_back(std::move(o));
    }
    j[std::string(kUnsentKey)] = std::move(unsent);
  }
  return j;
}

namespace {

using detail::PrettyWriter;

void put_instant(PrettyWriter& w, const std::optional<Instant>& t) {
  if (t) w.string(to_rfc3339(*t));
  else w.null();
}
void put_date(PrettyWriter& w, const std::optional<Date>& d) {
  if (d) w.string(format_date(*d));
  else w.null();
}
void put_app(PrettyWriter& w, const AppIdentity& a) {
  w.begin_object();
  w.key("id");
  w.string(a.id);
  w.key("name");
  w.string(a.name);
  w.end_object();
}

// The same keys and omission rules as api::sync_request_json.
void put_sync_request(PrettyWriter& w, const api::SyncRequest& r) {
  w.begin_object();
  w.key("active_seconds");
  w.number(r.active_seconds);
  w.key("break_seconds");
  w.number(r.break_seconds);
  w.key("domain");
  w.text(r.domain);
  if (r.end_reason) {
    w.key("end_reason");
    w.string(*r.end_reason);
  }
  if (r.ended_at) {
    w.key("ended_at");
    w.string(*r.ended_at);
  }
  w.key("idle_seconds");
  w.number(r.idle_seconds);
  w.key("is_overtime");
  w.boolean(r.is_overtime);
  if (!r.observations.empty()) {
    w.key("observations");
    w.begin_array();
    for (const auto& o : r.observations) {
      w.element();
      w.begin_object();
      if (o.app_name) {
        w.key("app_name");
        w.string(*o.app_name);
      }
      w.key("domain");
      w.text(o.domain);
      w.key("ended_at");
      w.string(o.ended_at);
      if (o.label) {
        w.key("label");
        w.string(*o.label);
      }
      w.key("observation_kind");
      w.string(api::observation_kind_text(o.observation_kind));
      w.key("page_title");
      w.text(o.page_title);
      if (o.source) {
        w.key("source");
        w.string(*o.source);
      }
      w.key("started_at");
      w.string(o.started_at);
      w.end_object();
    }
    w.end_array();
  }
  w.key("page_title");
  w.text(r.page_title);
  w.key("project_id");
  w.text(r.project_id);
  w.key("session_id");
  w.string(r.session_id);
  w.key("started_at");
  w.string(r.started_at);
  w.key("synced_at");
  w.string(r.synced_at);
  w.end_object();
}

}  // namespace

// Streamed rather than built as a tree: this runs on every change of the state.
std::string write_tracking_state(const TrackingState& s) {
  PrettyWriter w(4096 + 1600 * s.pending_sync.size() + 320 * s.pending_hints.size());
  w.begin_object();
  w.key("token_expired");
  w.boolean(s.token_expired);
  w.key("member_id");
  w.text(s.member_id);
  w.key("org_id");
  w.text(s.org_id);
  w.key("session_id");
  w.text(s.session_id);
  w.key("session_started_at");
  put_instant(w, s.session_started_at);
  const std::pair<std::string_view, std::uint64_t> counters[] = {
      {"active_seconds_delta", s.active_seconds_delta},     {"idle_seconds_delta", s.idle_seconds_delta},
      {"break_seconds_delta", s.break_seconds_delta},       {"session_active_seconds", s.session_active_seconds},
      {"session_idle_seconds", s.session_idle_seconds},     {"session_break_seconds", s.session_break_seconds},
      {"today_active_seconds", s.today_active_seconds},     {"today_idle_seconds", s.today_idle_seconds},
      {"today_break_seconds", s.today_break_seconds},
  };
  for (const auto& [k, v] : counters) {
    w.key(k);
    w.uint(v);
  }
  w.key("today_date");
  put_date(w, s.today_date);
  w.key("break_active");
  w.boolean(s.break_active);
  w.key("break_started_at");
  put_instant(w, s.break_started_at);
  w.key("consecutive_idle_minutes");
  w.uint(s.consecutive_idle_minutes);
  w.key("idle_reclaim");
  if (s.idle_reclaim) {
    w.begin_object();
    w.key("minutes");
    w.uint(s.idle_reclaim->minutes);
    w.key("captured_at");
    w.string(to_rfc3339(s.idle_reclaim->captured_at));
    w.end_object();
  } else {
    w.null();
  }
  w.key("retry_count");
  w.uint(s.retry_count);
  w.key("last_synced_at");
  put_instant(w, s.last_synced_at);
  w.key("pending_sync");
  w.begin_array();
  for (const auto& r : s.pending_sync) {
    w.element();
    put_sync_request(w, r);
  }
  w.end_array();
  w.key("last_app");
  if (s.last_app) put_app(w, *s.last_app);
  else w.null();
  w.key("last_domain");
  w.text(s.last_domain);
  w.key("last_page_title");
  w.text(s.last_page_title);
  w.key("current_project");
  w.text(s.current_project);
  w.key("last_active_tick_at");
  put_instant(w, s.last_active_tick_at);
  w.key("last_tick_at");
  put_instant(w, s.last_tick_at);
  w.key("resumed_at");
  put_instant(w, s.resumed_at);
  w.key("work_day_ended_on");
  put_date(w, s.work_day_ended_on);
  w.key("awaiting_start");
  w.boolean(s.awaiting_start);
  w.key("first_started_on");
  put_date(w, s.first_started_on);
  w.key("start_pressed_unknown_mode");
  put_instant(w, s.start_pressed_unknown_mode);
  w.key("day_ended_at");
  put_instant(w, s.day_ended_at);
  w.key("day_idle_ended");
  w.boolean(s.day_idle_ended);
  w.key("day_started_how");
  if (s.day_started_how) w.string(day_started_how_text(*s.day_started_how));
  else w.null();
  w.key("back_from");
  put_instant(w, s.back_from);
  w.key("last_activity_at");
  put_instant(w, s.last_activity_at);
  w.key("review_split_at");
  put_instant(w, s.review_split_at);
  w.key("refused_sessions");
  w.begin_array();
  for (const auto& id : s.refused_sessions) {
    w.element();
    w.string(id);
  }
  w.end_array();
  w.key("day_ended_elsewhere");
  w.boolean(s.day_ended_elsewhere);
  w.key("pending_day_action");
  if (s.pending_day_action) {
    const auto& a = *s.pending_day_action;
    w.begin_object();
    w.key("action");
    w.string(api::day_action_text(a.action));
    w.key("pressed_at");
    w.string(to_rfc3339(a.pressed_at));
    w.key("on");
    w.string(format_date(a.on));
    w.key("tz");
    w.string(a.tz);
    w.end_object();
  } else {
    w.null();
  }
  w.key("other_app_counts");
  w.boolean(s.other_app_counts);
  w.key("idle_since_active");
  w.uint(s.idle_since_active);
  w.key("manual_work_day_active");
  w.boolean(s.manual_work_day_active);
  w.key("work_day_started_at");
  put_instant(w, s.work_day_started_at);
  w.key("is_on_auto_stopped");
  w.boolean(s.is_on_auto_stopped);
  w.key("is_overtime");
  w.boolean(s.is_overtime);
  w.key("overtime_minutes");
  w.uint(s.overtime_minutes);
  w.key("shift_clocked_out_date");
  put_date(w, s.shift_clocked_out_date);
  w.key("is_on_dashboard");
  w.boolean(s.is_on_dashboard);
  w.key("last_pause_reason");
  if (s.last_pause_reason) w.string(pause_reason_text(*s.last_pause_reason));
  else w.null();
  w.key("current_hint");
  if (s.current_hint) {
    const auto& h = *s.current_hint;
    w.begin_object();
    w.key("app");
    put_app(w, h.app);
    w.key("kind");
    w.string(observation_kind_name(h.kind));
    w.key("started_at");
    w.string(to_rfc3339(h.started_at));
    w.key("last_tick_at");
    w.string(to_rfc3339(h.last_tick_at));
    w.key("domain");
    w.text(h.domain);
    w.key("page_title");
    w.text(h.page_title);
    w.end_object();
  } else {
    w.null();
  }
  w.key("pending_hints");
  w.begin_array();
  for (const auto& h : s.pending_hints) {
    w.element();
    w.begin_object();
    w.key("app_name");
    w.string(h.app_name);
    w.key("kind");
    w.string(observation_kind_name(h.kind));
    w.key("started_at");
    w.string(to_rfc3339(h.started_at));
    w.key("ended_at");
    w.string(to_rfc3339(h.ended_at));
    w.key("domain");
    w.text(h.domain);
    w.key("page_title");
    w.text(h.page_title);
    w.end_object();
  }
  w.end_array();
  if (!s.unsent_payloads.empty()) {
    w.key(kUnsentKey);
    w.begin_array();
    for (const auto& p : s.unsent_payloads) {
      w.element();
      w.begin_object();
      w.key("session_id");
      w.string(p.session_id);
      w.key("member_id");
      w.text(p.member_id);
      w.key("started_at");
      w.string(to_rfc3339(p.started_at));
      w.key("ended_at");
      w.string(to_rfc3339(p.ended_at));
      w.key("active_seconds");
      w.uint(p.active_seconds);
      w.key("idle_seconds");
      w.uint(p.idle_seconds);
      w.key("break_seconds");
      w.uint(p.break_seconds);
      w.key("is_overtime");
      w.boolean(p.is_overtime);
      w.key("current_project");
      w.text(p.current_project);
      w.key("last_domain");
      w.text(p.last_domain);
      w.key("last_page_title");
      w.text(p.last_page_title);
      w.key("last_app");
      if (p.last_app) put_app(w, *p.last_app);
      else w.null();
      w.key("ended_by_end_day");
      w.boolean(p.ended_by_end_day);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace vesk::engine
