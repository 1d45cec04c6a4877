// The member's persisted tracking state: the record of engine-state.json, its nested
// records and enumerations, the strict reader and the pretty writer.
#pragma once

#include "api/day_action.h"
#include "api/sync_records.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/time.h"
#include "capture/activity_capture.h"
#include "engine/session_payload.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

using api::ObservationKind;
using capture::AppIdentity;
using capture::BrowserPage;
using Date = date::year_month_day;

// Why counting is paused. `break_` is the text "break".
enum class PauseReason {
  idle,
  unfocused,
  on_dashboard,
  outside_shift,
  break_,
  token_expired,
  manual_not_started,
  awaiting_start,
  team_paused,
  other_app_counts
};

// How the day was started. `auto_` is the text "auto".
enum class DayStartedHow { start_my_day, start_now, auto_, again, back };

std::string_view pause_reason_text(PauseReason r);
std::string_view day_started_how_text(DayStartedHow h);
std::string_view observation_kind_name(ObservationKind k);

// The away-time offer waiting for the member's answer.
struct IdleReclaim {
  std::uint32_t minutes = 0;
  Instant captured_at{};
  bool operator==(const IdleReclaim&) const = default;
};

// The day action that the service still has to learn of.
struct PendingDayAction {
  api::DayAction action = api::DayAction::end;
  Instant pressed_at{};
  Date on{};
  std::string tz = "UTC";
  bool operator==(const PendingDayAction&) const = default;
};

// The app or site span being observed.
struct OpenObservation {
  AppIdentity app;
  ObservationKind kind = ObservationKind::active;
  Instant started_at{};
  Instant last_tick_at{};
  std::optional<std::string> domain;
  std::optional<std::string> page_title;
  bool operator==(const OpenObservation&) const = default;
};

// A finished span not yet reported.
struct ClosedObservation {
  std::string app_name;
  ObservationKind kind = ObservationKind::active;
  Instant started_at{};
  Instant ended_at{};
  std::optional<std::string> domain;
  std::optional<std::string> page_title;
  bool operator==(const ClosedObservation&) const = default;
};

// The fields in the order of the file; the default value is the fresh state.
struct TrackingState {
  bool token_expired = false;
  std::optional<std::string> member_id;
  std::optional<std::string> org_id;
  std::optional<std::string> session_id;
  std::optional<Instant> session_started_at;
  std::uint64_t active_seconds_delta = 0;
  std::uint64_t idle_seconds_delta = 0;
  std::uint64_t break_seconds_delta = 0;
  std::uint64_t session_active_seconds = 0;
  std::uint64_t session_idle_seconds = 0;
  std::uint64_t session_break_seconds = 0;
  std::uint64_t today_active_seconds = 0;
  std::uint64_t today_idle_seconds = 0;
  std::uint64_t today_break_seconds = 0;
  std::optional<Date> today_date;
  bool break_active = false;
  std::optional<Instant> break_started_at;
  std::uint32_t consecutive_idle_minutes = 0;
  std::optional<IdleReclaim> idle_reclaim;
  std::uint32_t retry_count = 0;
  std::optional<Instant> last_synced_at;
  std::vector<api::SyncRequest> pending_sync;
  std::optional<AppIdentity> last_app;
  std::optional<std::string> last_domain;
  std::optional<std::string> last_page_title;
  std::optional<std::string> current_project;
  std::optional<Instant> last_active_tick_at;
  std::optional<Instant> last_tick_at;
  std::optional<Instant> resumed_at;
  std::optional<Date> work_day_ended_on;
  bool awaiting_start = false;
  std::optional<Date> first_started_on;
  std::optional<Instant> start_pressed_unknown_mode;
  std::optional<Instant> day_ended_at;
  bool day_idle_ended = false;
  std::optional<DayStartedHow> day_started_how;
  std::optional<Instant> back_from;
  std::optional<Instant> last_activity_at;
  std::optional<Instant> review_split_at;
  std::vector<std::string> refused_sessions;
  bool day_ended_elsewhere = false;
  std::optional<PendingDayAction> pending_day_action;
  bool other_app_counts = false;
  std::uint64_t idle_since_active = 0;
  bool manual_work_day_active = false;
  std::optional<Instant> work_day_started_at;
  bool is_on_auto_stopped = false;
  bool is_overtime = false;
  std::uint32_t overtime_minutes = 0;
  std::optional<Date> shift_clocked_out_date;
  bool is_on_dashboard = false;
  std::optional<PauseReason> last_pause_reason;
  std::optional<OpenObservation> current_hint;
  std::vector<ClosedObservation> pending_hints;
  // Closed stretches not yet posted or queued by the sync worker, so that a crash between
  // closing and posting loses nothing. Written as "unsent_payloads" only when not empty.
  std::vector<SessionPayload> unsent_payloads;
  bool operator==(const TrackingState&) const = default;
};

// The 54 keys of engine-state.json in file order.
extern const std::array<std::string_view, 54> kTrackingStateKeys;

// Reads a parsed engine-state.json (object, or array of values in key order).
[[nodiscard]] json::Result<TrackingState> read_tracking_state(const json::Value& v);
// Parses and reads the whole text of engine-state.json.
[[nodiscard]] json::Result<TrackingState> parse_tracking_state(std::string_view text);

// The record written into `w`.
void write_tracking_state(json::Sink& w, const TrackingState& s);
// The bytes of engine-state.json: two-space indentation, no final line feed.
std::string write_tracking_state(const TrackingState& s);

}  // namespace vesk::engine
