#include "engine/tracking_state.h"

#include "base/record.h"

#include <algorithm>

namespace vesk::engine {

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

using json::Field;
using json::required;
using PauseReasonRule = json::ClosedEnum<PauseReason, kPauseReasons>;
using DayStartedHowRule = json::ClosedEnum<DayStartedHow, kDayStartedHow>;
using KindRule = json::ClosedEnum<ObservationKind, api::kObservationKinds>;
using DayActionRule = json::ClosedEnum<api::DayAction, api::kDayActions>;

constexpr auto kReclaim = json::record<IdleReclaim>("struct IdleReclaim", {},  //
                                                    Field<&IdleReclaim::minutes>{"minutes", required},
                                                    Field<&IdleReclaim::captured_at>{"captured_at", required});

constexpr auto kApp =
    json::record<AppIdentity>("struct AppIdentity", {},  //
                              Field<&AppIdentity::id>{"id", required}, Field<&AppIdentity::name>{"name", required});

constexpr auto kDayAction =
    json::record<PendingDayAction>("struct PendingDayAction", {},  //
                                   Field<&PendingDayAction::action, DayActionRule>{"action", required},
                                   Field<&PendingDayAction::pressed_at>{"pressed_at", required},
                                   Field<&PendingDayAction::on>{"on", required}, Field<&PendingDayAction::tz>{"tz"});

using AppRule = json::Nested<kApp>;

constexpr auto kOpen = json::record<OpenObservation>(
    "struct OpenObservation", {},  //
    Field<&OpenObservation::app, AppRule>{"app", required}, Field<&OpenObservation::kind, KindRule>{"kind", required},
    Field<&OpenObservation::started_at>{"started_at", required},
    Field<&OpenObservation::last_tick_at>{"last_tick_at", required}, Field<&OpenObservation::domain>{"domain"},
    Field<&OpenObservation::page_title>{"page_title"});

constexpr auto kClosed = json::record<ClosedObservation>("struct ClosedObservation", {},  //
                                                         Field<&ClosedObservation::app_name>{"app_name", required},
                                                         Field<&ClosedObservation::kind, KindRule>{"kind", required},
                                                         Field<&ClosedObservation::started_at>{"started_at", required},
                                                         Field<&ClosedObservation::ended_at>{"ended_at", required},
                                                         Field<&ClosedObservation::domain>{"domain"},
                                                         Field<&ClosedObservation::page_title>{"page_title"});

constexpr auto kPayload = json::record<SessionPayload>(
    "struct SessionPayload", {},  //
    Field<&SessionPayload::session_id>{"session_id", required}, Field<&SessionPayload::member_id>{"member_id"},
    Field<&SessionPayload::started_at>{"started_at", required}, Field<&SessionPayload::ended_at>{"ended_at", required},
    Field<&SessionPayload::active_seconds>{"active_seconds", required},
    Field<&SessionPayload::idle_seconds>{"idle_seconds", required},
    Field<&SessionPayload::break_seconds>{"break_seconds", required},
    Field<&SessionPayload::is_overtime>{"is_overtime"}, Field<&SessionPayload::current_project>{"current_project"},
    Field<&SessionPayload::last_domain>{"last_domain"}, Field<&SessionPayload::last_page_title>{"last_page_title"},
    Field<&SessionPayload::last_app, json::Nullable<AppRule>>{"last_app"},
    Field<&SessionPayload::ended_by_end_day>{"ended_by_end_day"});

using SyncRequestRule = json::Via<api::read_sync_request, api::emit_sync_request>;

// The 54 keys of the file, then "unsent_payloads": read from an object only and written
// only when not empty, so a file without unsent stretches stays as it always was.
constexpr std::size_t kFileKeys = 54;
constexpr auto kState = json::record<TrackingState>(
    "struct TrackingState", {json::ArrayForm::prefix, kFileKeys}, Field<&TrackingState::token_expired>{"token_expired"},
    Field<&TrackingState::member_id>{"member_id"}, Field<&TrackingState::org_id>{"org_id"},
    Field<&TrackingState::session_id>{"session_id"}, Field<&TrackingState::session_started_at>{"session_started_at"},
    Field<&TrackingState::active_seconds_delta>{"active_seconds_delta"},
    Field<&TrackingState::idle_seconds_delta>{"idle_seconds_delta"},
    Field<&TrackingState::break_seconds_delta>{"break_seconds_delta"},
    Field<&TrackingState::session_active_seconds>{"session_active_seconds"},
    Field<&TrackingState::session_idle_seconds>{"session_idle_seconds"},
    Field<&TrackingState::session_break_seconds>{"session_break_seconds"},
    Field<&TrackingState::today_active_seconds>{"today_active_seconds"},
    Field<&TrackingState::today_idle_seconds>{"today_idle_seconds"},
    Field<&TrackingState::today_break_seconds>{"today_break_seconds"}, Field<&TrackingState::today_date>{"today_date"},
    Field<&TrackingState::break_active>{"break_active"}, Field<&TrackingState::break_started_at>{"break_started_at"},
    Field<&TrackingState::consecutive_idle_minutes>{"consecutive_idle_minutes"},
    Field<&TrackingState::idle_reclaim, json::Nullable<json::Nested<kReclaim>>>{"idle_reclaim"},
    Field<&TrackingState::retry_count>{"retry_count"}, Field<&TrackingState::last_synced_at>{"last_synced_at"},
    Field<&TrackingState::pending_sync, json::List<SyncRequestRule>>{"pending_sync"},
    Field<&TrackingState::last_app, json::Nullable<AppRule>>{"last_app"},
    Field<&TrackingState::last_domain>{"last_domain"}, Field<&TrackingState::last_page_title>{"last_page_title"},
    Field<&TrackingState::current_project>{"current_project"},
    Field<&TrackingState::last_active_tick_at>{"last_active_tick_at"},
    Field<&TrackingState::last_tick_at>{"last_tick_at"}, Field<&TrackingState::resumed_at>{"resumed_at"},
    Field<&TrackingState::work_day_ended_on>{"work_day_ended_on"},
    Field<&TrackingState::awaiting_start>{"awaiting_start"},
    Field<&TrackingState::first_started_on>{"first_started_on"},
    Field<&TrackingState::start_pressed_unknown_mode>{"start_pressed_unknown_mode"},
    Field<&TrackingState::day_ended_at>{"day_ended_at"}, Field<&TrackingState::day_idle_ended>{"day_idle_ended"},
    Field<&TrackingState::day_started_how, json::Nullable<DayStartedHowRule>>{"day_started_how"},
    Field<&TrackingState::back_from>{"back_from"}, Field<&TrackingState::last_activity_at>{"last_activity_at"},
    Field<&TrackingState::review_split_at>{"review_split_at"},
    Field<&TrackingState::refused_sessions>{"refused_sessions"},
    Field<&TrackingState::day_ended_elsewhere>{"day_ended_elsewhere"},
    Field<&TrackingState::pending_day_action, json::Nullable<json::Nested<kDayAction>>>{"pending_day_action"},
    Field<&TrackingState::other_app_counts>{"other_app_counts"},
    Field<&TrackingState::idle_since_active>{"idle_since_active"},
    Field<&TrackingState::manual_work_day_active>{"manual_work_day_active"},
    Field<&TrackingState::work_day_started_at>{"work_day_started_at"},
    Field<&TrackingState::is_on_auto_stopped>{"is_on_auto_stopped"}, Field<&TrackingState::is_overtime>{"is_overtime"},
    Field<&TrackingState::overtime_minutes>{"overtime_minutes"},
    Field<&TrackingState::shift_clocked_out_date>{"shift_clocked_out_date"},
    Field<&TrackingState::is_on_dashboard>{"is_on_dashboard"},
    Field<&TrackingState::last_pause_reason, json::Nullable<PauseReasonRule>>{"last_pause_reason"},
    Field<&TrackingState::current_hint, json::Nullable<json::Nested<kOpen>>>{"current_hint"},
    Field<&TrackingState::pending_hints, json::List<json::Nested<kClosed>>>{"pending_hints"},
    Field<&TrackingState::unsent_payloads, json::List<json::Nested<kPayload>>>{"unsent_payloads", json::Need::defaulted,
                                                                               json::Omit::when_empty});
static_assert(kState.size == kFileKeys + 1);

}  // namespace

const std::array<std::string_view, 54> kTrackingStateKeys = [] {
  std::array<std::string_view, kFileKeys> keys{};
  std::copy_n(kState.keys.begin(), kFileKeys, keys.begin());
  return keys;
}();

std::string_view pause_reason_text(PauseReason r) { return json::enum_name<PauseReason>(kPauseReasons, r); }
std::string_view day_started_how_text(DayStartedHow h) { return json::enum_name<DayStartedHow>(kDayStartedHow, h); }
std::string_view observation_kind_name(ObservationKind k) { return api::observation_kind_text(k); }

json::Result<TrackingState> read_tracking_state(const json::Value& v) { return json::read_record(v, kState); }

json::Result<TrackingState> parse_tracking_state(std::string_view text) {
  return json::parse_record(text, read_tracking_state);
}

void write_tracking_state(json::Sink& w, const TrackingState& s) { json::write_record(w, s, kState); }

// Streamed rather than built as a tree: this runs on every change of the state.
std::string write_tracking_state(const TrackingState& s) {
  json::Writer w(json::Layout::pretty, 4096 + 1600 * s.pending_sync.size() + 320 * s.pending_hints.size());
  write_tracking_state(w, s);
  return w.take();
}

}  // namespace vesk::engine
