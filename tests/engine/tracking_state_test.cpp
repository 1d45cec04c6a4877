#include "engine/tracking_state.h"

#include "engine_fixture.h"
#include "support/json_tree.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

nlohmann::ordered_json tracking_state_json(const TrackingState& s) {
  return test::tree_of(s, [](json::Sink& w, const TrackingState& x) { write_tracking_state(w, x); });
}

using testing::at;
using testing::day;

// The default state as it must appear on disk, key by key.
constexpr std::string_view kDefaultFile = R"({
  "token_expired": false,
  "member_id": null,
  "org_id": null,
  "session_id": null,
  "session_started_at": null,
  "active_seconds_delta": 0,
  "idle_seconds_delta": 0,
  "break_seconds_delta": 0,
  "session_active_seconds": 0,
  "session_idle_seconds": 0,
  "session_break_seconds": 0,
  "today_active_seconds": 0,
  "today_idle_seconds": 0,
  "today_break_seconds": 0,
  "today_date": null,
  "break_active": false,
  "break_started_at": null,
  "consecutive_idle_minutes": 0,
  "idle_reclaim": null,
  "retry_count": 0,
  "last_synced_at": null,
  "pending_sync": [],
  "last_app": null,
  "last_domain": null,
  "last_page_title": null,
  "current_project": null,
  "last_active_tick_at": null,
  "last_tick_at": null,
  "resumed_at": null,
  "work_day_ended_on": null,
  "awaiting_start": false,
  "first_started_on": null,
  "start_pressed_unknown_mode": null,
  "day_ended_at": null,
  "day_idle_ended": false,
  "day_started_how": null,
  "back_from": null,
  "last_activity_at": null,
  "review_split_at": null,
  "refused_sessions": [],
  "day_ended_elsewhere": false,
  "pending_day_action": null,
  "other_app_counts": false,
  "idle_since_active": 0,
  "manual_work_day_active": false,
  "work_day_started_at": null,
  "is_on_auto_stopped": false,
  "is_overtime": false,
  "overtime_minutes": 0,
  "shift_clocked_out_date": null,
  "is_on_dashboard": false,
  "last_pause_reason": null,
  "current_hint": null,
  "pending_hints": []
})";

TEST(TrackingStateFile, DefaultStateIsWrittenKeyByKeyAndReadsBack) {
  std::string text = write_tracking_state(TrackingState{});
  EXPECT_EQ(text, kDefaultFile);
  auto back = parse_tracking_state(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, TrackingState{});
}

TrackingState full_state() {
  TrackingState s;
  s.token_expired = true;
  s.member_id = "m-1";
  s.org_id = "o-1";
  s.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.session_started_at = at("2025-03-04T08:00:00.250Z");
  s.active_seconds_delta = 120;
  s.idle_seconds_delta = 60;
  s.break_seconds_delta = 180;
  s.session_active_seconds = 18446744073709551615ull;
  s.session_idle_seconds = 2;
  s.session_break_seconds = 3;
  s.today_active_seconds = 4;
  s.today_idle_seconds = 5;
  s.today_break_seconds = 6;
  s.today_date = day("2025-03-04");
  s.break_active = true;
  s.break_started_at = at("2025-03-04T09:00:00.123456Z");
  s.consecutive_idle_minutes = 4294967295u;
  s.idle_reclaim = IdleReclaim{12, at("2025-03-04T09:30:00Z")};
  s.retry_count = 2;
  s.last_synced_at = at("2025-03-04T09:31:00.123456789Z");
  api::SyncRequest req;
  req.active_seconds = 120;
  req.session_id = "s-1";
  req.started_at = "2025-03-04T08:00:00.000Z";
  req.synced_at = "2025-03-04T08:05:00.000Z";
  req.observations.push_back(api::SyncObservation{"Editor", std::nullopt, "2025-03-04T08:02:00.000Z", std::nullopt,
                                                  api::ObservationKind::idle, std::nullopt, std::nullopt,
                                                  "2025-03-04T08:01:00.000Z"});
  s.pending_sync = {req};
  s.last_app = AppIdentity{"com.example.editor", "Editor"};
  s.last_domain = "example.com";
  s.last_page_title = "Title \xE2\x9C\x93";
  s.current_project = "p-1";
  s.last_active_tick_at = at("2025-03-04T09:32:00Z");
  s.last_tick_at = at("2025-03-04T09:33:00Z");
  s.resumed_at = at("2025-03-04T09:34:00Z");
  s.work_day_ended_on = day("2025-03-03");
  s.awaiting_start = true;
  s.first_started_on = day("2025-03-01");
  s.start_pressed_unknown_mode = at("2025-03-04T07:00:00Z");
  s.day_ended_at = at("2025-03-03T18:00:00Z");
  s.day_idle_ended = true;
  s.day_started_how = DayStartedHow::auto_;
  s.back_from = at("2025-03-03T17:00:00Z");
  s.last_activity_at = at("2025-03-04T09:35:00Z");
  s.review_split_at = at("2025-03-04T09:36:00Z");
  s.refused_sessions = {"a", "b"};
  s.day_ended_elsewhere = true;
  s.pending_day_action =
      PendingDayAction{api::DayAction::start_again, at("2025-03-04T09:37:00Z"), day("2025-03-04"), "Europe/Berlin"};
  s.other_app_counts = true;
  s.idle_since_active = 7;
  s.manual_work_day_active = true;
  s.work_day_started_at = at("2025-03-04T07:30:00Z");
  s.is_on_auto_stopped = true;
  s.is_overtime = true;
  s.overtime_minutes = 9;
  s.shift_clocked_out_date = day("2025-03-02");
  s.is_on_dashboard = true;
  s.last_pause_reason = PauseReason::break_;
  s.current_hint = OpenObservation{AppIdentity{"org.browser", "Browser"},
                                   api::ObservationKind::active,
                                   at("2025-03-04T09:00:00Z"),
                                   at("2025-03-04T09:10:00Z"),
                                   "example.com",
                                   "Page"};
  s.pending_hints = {ClosedObservation{"Editor", api::ObservationKind::idle, at("2025-03-04T08:00:00Z"),
                                       at("2025-03-04T08:01:00Z"), std::nullopt, std::nullopt}};
  return s;
}

TEST(TrackingStateFile, EveryFieldSurvivesARoundTrip) {
  TrackingState s = full_state();
  std::string text = write_tracking_state(s);
  auto back = parse_tracking_state(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_EQ(write_tracking_state(*back), text);
  // Fractions keep only the digits they need; enumerations use their file texts.
  EXPECT_NE(text.find("\"session_started_at\": \"2025-03-04T08:00:00.250Z\""), std::string::npos);
  EXPECT_NE(text.find("\"last_synced_at\": \"2025-03-04T09:31:00.123456789Z\""), std::string::npos);
  EXPECT_NE(text.find("\"day_started_how\": \"auto\""), std::string::npos);
  EXPECT_NE(text.find("\"last_pause_reason\": \"break\""), std::string::npos);
  EXPECT_NE(text.find("\"action\": \"start_again\""), std::string::npos);
  EXPECT_NE(text.find("\"active_seconds\": 120.0"), std::string::npos);
}

TEST(TrackingStateFile, StreamedWriterMatchesTheTreeWriter) {
  TrackingState s = full_state();
  // Texts that need escaping, control characters, non-ASCII and broken UTF-8.
  s.last_page_title = "quote \" backslash \\ tab\t nl\n cr\r bell\x07 del\x7f \xC3\xA9 \xF0\x9F\x98\x80";
  s.last_domain = "bad \xC3 \xFF \xED\xA0\x80 end";
  s.refused_sessions = {"", "\x01"};
  s.pending_sync[0].end_reason = "review";
  s.pending_sync[0].ended_at = "2025-03-04T08:30:00.000Z";
  s.pending_sync[0].idle_seconds = 0.1;
  s.pending_sync[0].observations[0].label = "L";
  s.pending_sync[0].observations[0].source = "desktop";
  s.pending_sync.emplace_back();
  for (const TrackingState& state : {TrackingState{}, full_state(), s})
    EXPECT_EQ(write_tracking_state(state), json::write_pretty(tracking_state_json(state)));
}

TEST(TrackingStateFile, LenientWhereTheFormatAllows) {
  auto empty = parse_tracking_state("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TrackingState{});

  auto only_member = parse_tracking_state(R"( {"member_id": "m-7", "unknown": {"x": [1, 2]}, "also": null} )");
  ASSERT_TRUE(only_member) << only_member.error().message;
  TrackingState expected;
  expected.member_id = "m-7";
  EXPECT_EQ(*only_member, expected);

  auto no_tz = parse_tracking_state(
      R"({"pending_day_action": {"action": "end", "pressed_at": "2025-03-04T10:00:00Z", "on": "2025-03-04"}})");
  ASSERT_TRUE(no_tz) << no_tz.error().message;
  EXPECT_EQ(no_tz->pending_day_action->tz, "UTC");

  auto offset = parse_tracking_state(R"({"last_tick_at": "2025-03-04T10:15:00+02:00"})");
  ASSERT_TRUE(offset);
  EXPECT_NE(write_tracking_state(*offset).find("\"last_tick_at\": \"2025-03-04T08:15:00Z\""), std::string::npos);
}

TEST(TrackingStateFile, ObservationsWithoutDomainAndTitleAreWrittenWithNulls) {
  auto s = parse_tracking_state(R"({
    "current_hint": {"app": {"id": "a", "name": "A"}, "kind": "idle", "started_at": "2025-03-04T08:00:00Z",
                     "last_tick_at": "2025-03-04T08:01:00Z"},
    "pending_hints": [{"app_name": "A", "kind": "active", "started_at": "2025-03-04T08:00:00Z",
                       "ended_at": "2025-03-04T08:01:00Z"}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->current_hint->domain);
  EXPECT_FALSE(s->current_hint->page_title);
  EXPECT_FALSE(s->pending_hints[0].domain);
  std::string text = write_tracking_state(*s);
  EXPECT_NE(text.find(R"("last_tick_at": "2025-03-04T08:01:00Z",
    "domain": null,
    "page_title": null)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("ended_at": "2025-03-04T08:01:00Z",
      "domain": null,
      "page_title": null)"),
            std::string::npos)
      << text;
}

TEST(TrackingStateFile, ArrayForms) {
  // Top level: values in key order, the missing tail takes defaults.
  auto short_array = parse_tracking_state(R"([true, "m-1", null])");
  ASSERT_TRUE(short_array) << short_array.error().message;
  EXPECT_TRUE(short_array->token_expired);
  EXPECT_EQ(short_array->member_id, "m-1");
  EXPECT_EQ(short_array->pending_hints.size(), 0u);

  // Nested records positionally.
  auto nested = parse_tracking_state(R"({"idle_reclaim": [5, "2025-03-04T08:00:00Z"], "last_app": ["a", "A"]})");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->idle_reclaim->minutes, 5u);
  EXPECT_EQ(nested->last_app->name, "A");

  // The full default written as an array reads as the default.
  std::string all = "[";
  auto obj = tracking_state_json(TrackingState{});
  bool first = true;
  for (const auto& [k, v] : obj.items()) {
    all += (first ? "" : ",") + v.dump();
    first = false;
  }
  all += "]";
  auto full = parse_tracking_state(all);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, TrackingState{});

  // One value more than there are keys.
  auto too_long = parse_tracking_state(all.substr(0, all.size() - 1) + ",false]");
  EXPECT_FALSE(too_long);
}

TEST(TrackingStateFile, UnreadableFiles) {
  const char* cases[] = {
      "",
      "{} x",
      "{}{}",
      R"({"last_pause_reason": "sleeping"})",
      R"({"day_started_how": "later"})",
      R"({"pending_day_action": {"action": "end", "pressed_at": "2025-03-04T10:00:00Z"}})",
      R"({"pending_day_action": {"action": "pause", "pressed_at": "2025-03-04T10:00:00Z", "on": "2025-03-04"}})",
      R"({"current_hint": {"app": {"id": "a", "name": "A"}, "kind": "active", "started_at": "2025-03-04T08:00:00Z"}})",
      R"({"current_hint": {"app": {"id": "a", "name": "A"}, "kind": "busy", "started_at": "2025-03-04T08:00:00Z", "last_tick_at": "2025-03-04T08:00:00Z"}})",
      R"({"consecutive_idle_minutes": 4294967296})",
      R"({"retry_count": -1})",
      R"({"today_active_seconds": 60.0})",
      R"({"today_active_seconds": 18446744073709551616})",
      R"({"token_expired": null})",
      R"({"pending_sync": null})",
      R"({"member_id": 5})",
      R"({"member_id": "a", "member_id": "b"})",
      R"({"today_date": "2025-3-4"})",
      R"({"last_tick_at": "yesterday"})",
      R"({"last_app": {"id": "a"}})",
      R"({"idle_reclaim": {"minutes": 3, "minutes": 4, "captured_at": "2025-03-04T08:00:00Z"}})",
      R"({"pending_sync": [{"session_id": "s"}]})",
      R"("state")",
  };
  for (const char* text : cases) {
    auto r = parse_tracking_state(text);
    EXPECT_FALSE(r) << text;
  }
}

}  // namespace
}  // namespace vesk::engine
