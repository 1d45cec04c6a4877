#include "api/sync_records.h"
#include "api/day_action.h"
#include "api/token_exchange.h"
#include "support/json_tree.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::api;

namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message);
  return v ? std::move(*v) : json::Value();
}

SyncRequest open_request() {
  SyncRequest r;
  r.active_seconds = 120;
  r.break_seconds = 0;
  r.idle_seconds = 30.5;
  r.session_id = "0f8c2a9e-1b2c-4d5e-8f90-123456789abc";
  r.started_at = "2026-03-02T08:00:00.000Z";
  r.synced_at = "2026-03-02T08:05:00.000Z";
  return r;
}

TEST(SyncRequestWrite, OmitsAbsentKeysAndKeepsNullsWhereRequired) {
  EXPECT_EQ(write_sync_request(open_request()),
            R"({"active_seconds":120.0,"break_seconds":0.0,"domain":null,"idle_seconds":30.5,)"
            R"("is_overtime":false,"page_title":null,"project_id":null,)"
            R"("session_id":"0f8c2a9e-1b2c-4d5e-8f90-123456789abc",)"
            R"("started_at":"2026-03-02T08:00:00.000Z","synced_at":"2026-03-02T08:05:00.000Z"})");
}

TEST(SyncRequestWrite, ClosedRequestWithObservations) {
  SyncRequest r = open_request();
  r.domain = "docs.example";
  r.end_reason = "member_end_day";
  r.ended_at = "2026-03-02T09:00:00.000Z";
  r.is_overtime = true;
  r.page_title = "Plan";
  r.project_id = "p-1";
  SyncObservation o;
  o.app_name = "Firefox";
  o.ended_at = "2026-03-02T08:01:00.000Z";
  o.observation_kind = ObservationKind::idle;
  o.started_at = "2026-03-02T08:00:00.000Z";
  r.observations.push_back(o);
  EXPECT_EQ(write_sync_request(r),
            R"({"active_seconds":120.0,"break_seconds":0.0,"domain":"docs.example",)"
            R"("end_reason":"member_end_day","ended_at":"2026-03-02T09:00:00.000Z","idle_seconds":30.5,)"
            R"("is_overtime":true,"observations":[{"app_name":"Firefox","domain":null,)"
            R"("ended_at":"2026-03-02T08:01:00.000Z","observation_kind":"idle","page_title":null,)"
            R"("started_at":"2026-03-02T08:00:00.000Z"}],"page_title":"Plan","project_id":"p-1",)"
            R"("session_id":"0f8c2a9e-1b2c-4d5e-8f90-123456789abc",)"
            R"("started_at":"2026-03-02T08:00:00.000Z","synced_at":"2026-03-02T08:05:00.000Z"})");
}

// The streamed body against nlohmann's compact dump of the same record: escapes,
// non-ASCII, broken UTF-8, fractions and every omission rule.
TEST(SyncRequestWrite, StreamedBodyMatchesTheTreeDump) {
  SyncRequest r = open_request();
  r.domain = "quote \" backslash \\ tab\t nl\n \x01 \xC3\xA9 bad \xC3 \xFF";
  r.idle_seconds = 0.1;
  r.end_reason = "review";
  r.ended_at = "2026-03-02T09:00:00.000Z";
  r.observations = {
      SyncObservation{.app_name = "A", .ended_at = "e", .label = "l", .source = "desktop", .started_at = "s"},
      SyncObservation{.ended_at = "e", .observation_kind = ObservationKind::idle, .started_at = "s"}};
  for (const SyncRequest& req : {SyncRequest{}, open_request(), r})
    EXPECT_EQ(write_sync_request(req), json::write_compact(test::tree_of(req, emit_sync_request)));
}

TEST(SyncRequestRead, WhatTheWritersWriteReadsBack) {
  SyncRequest bare = open_request();
  SyncRequest full = open_request();
  full.domain = "a.example";
  full.end_reason = "member_end_day";
  full.ended_at = "2026-03-02T09:00:00.000Z";
  full.page_title = "T";
  full.project_id = "p";
  SyncObservation o;
  o.app_name = "Term";
  o.domain = "a.example";
  o.ended_at = "2026-03-02T08:01:00.000Z";
  o.label = "l";
  o.page_title = "t";
  o.source = "desktop";
  o.started_at = "2026-03-02T08:00:00.000Z";
  full.observations = {o,
                       SyncObservation{.ended_at = "e", .observation_kind = ObservationKind::idle, .started_at = "s"}};
  for (const SyncRequest& r : {bare, full}) {
    auto compact = read_sync_request(parsed(write_sync_request(r)));
    ASSERT_TRUE(compact) << compact.error().message;
    EXPECT_EQ(*compact, r);
    auto pretty = read_sync_request(parsed(json::write_pretty(test::tree_of(r, emit_sync_request))));
    ASSERT_TRUE(pretty) << pretty.error().message;
    EXPECT_EQ(*pretty, r);
  }
}

constexpr std::string_view kMinimal = R"("active_seconds":1,"break_seconds":2,"idle_seconds":3,"is_overtime":false,)"
                                      R"("session_id":"s","started_at":"a","synced_at":"b")";

TEST(SyncRequestRead, Cases) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string m(kMinimal);
  const Case cases[] = {
      {"{" + m + "}", ""},
      {"{" + m + R"(,"unknown":{"x":[1,2]},"domain":null,"observations":[])" + "}", ""},
      {R"([1,2,null,null,null,3,false,[],null,null,"s","a","b"])", ""},
      {R"([1,2,null,null,null,3,false,[],null,null,"s","a"])",
       "invalid length 12, expected struct SyncRequest with 13 elements"},
      {R"({"active_seconds":1,"break_seconds":2,"idle_seconds":3,"is_overtime":false,"session_id":"s","started_at":"a"})",
       "missing field `synced_at`"},
      {"{" + m + R"(,"session_id":"t"})", "duplicate field `session_id`"},
      {"{" + m + R"(,"observations":null})", "invalid type: null, expected a sequence"},
      {R"({"active_seconds":null,"break_seconds":2,"idle_seconds":3,"is_overtime":false,"session_id":"s","started_at":"a","synced_at":"b"})",
       "invalid type: null, expected f64"},
      {R"({"active_seconds":1,"break_seconds":2,"idle_seconds":3,"is_overtime":0,"session_id":"s","started_at":"a","synced_at":"b"})",
       "invalid type: integer `0`, expected a boolean"},
      {"{" + m + R"(,"observations":[{"ended_at":"e","observation_kind":"busy","started_at":"s"}]})",
       "unknown variant `busy`, expected one of `active`, `idle`"},
      {"{" + m + R"(,"observations":[{"ended_at":"e","observation_kind":{"idle":null},"started_at":"s"}]})", ""},
      {"{" + m + R"(,"observations":[["Term",null,"e",null,"active",null,null,"s"]]})", ""},
      {"{" + m + R"(,"observations":[{"ended_at":"e","started_at":"s"}]})", "missing field `observation_kind`"},
  };
  for (const auto& c : cases) {
    auto r = read_sync_request(parsed(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(SyncRequestRead, OneBadEntryFailsTheWholeList) {
  const std::string good = "{" + std::string(kMinimal) + "}";
  auto ok = read_sync_requests(parsed("[" + good + "," + good + "]"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  auto bad = read_sync_requests(parsed("[" + good + R"(,{"active_seconds":1}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `break_seconds`");
}

TEST(SyncResponseRead, OutcomesAndEnvelope) {
  struct Case {
    std::string text;
    bool reads;
    std::optional<SessionOutcome> outcome;
    std::optional<SessionOutcomeReason> reason;
  };
  const Case cases[] = {
      {R"({"data":{"observationsStored":2,"sessionOutcome":"stored","sessionOutcomeReason":"recorded"},"success":true})",
       true, SessionOutcome::stored, SessionOutcomeReason::recorded},
      {R"({"data":{"observationsStored":2,"sessionOutcome":"refused","sessionOutcomeReason":"other_app_counts"},"success":false})",
       true, SessionOutcome::refused, SessionOutcomeReason::other_app_counts},
      {R"({"data":{"observationsStored":0,"sessionOutcome":"merged","sessionOutcomeReason":"later"},"success":true})",
       true, SessionOutcome::other, SessionOutcomeReason::other},
      {R"({"data":{"observationsStored":0,"sessionOutcome":null},"success":true})", true, std::nullopt, std::nullopt},
      {R"({"data":{"observationsStored":0,"sessionOutcome":{"stored":null}},"success":true})", true,
       SessionOutcome::stored, std::nullopt},
      {R"([[null,1.5,null,null,"Stored",null],true])", true, SessionOutcome::other, std::nullopt},
      {R"({"data":{"observationsStored":0,"sessionOutcome":1},"success":true})", false, {}, {}},
      {R"({"data":{"observationsStored":0,"sessionOutcomeReason":[]},"success":true})", false, {}, {}},
      {R"({"data":{"observationsStored":0}})", false, {}, {}},
      {R"({"data":{"observationsStored":0},"success":"yes"})", false, {}, {}},
      {R"({"data":{},"success":true})", false, {}, {}},
      {R"([{"observationsStored":0}])", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = read_sync_response(parsed(c.text));
    ASSERT_EQ(r.has_value(), c.reads) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->sessionOutcome, c.outcome) << c.text;
    EXPECT_EQ(r->sessionOutcomeReason, c.reason) << c.text;
  }
  auto full = read_sync_response(parsed(
      R"({"data":{"freshToken":"t2","observationsStored":3,"reviewOverflowSeconds":90,"rotateSession":true},"success":true})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->freshToken, "t2");
  EXPECT_EQ(full->observationsStored, 3.0);
  EXPECT_EQ(full->reviewOverflowSeconds, 90.0);
  EXPECT_EQ(full->rotateSession, true);
}

TEST(RequestBodies, DayActionAndTokenExchange) {
  EXPECT_EQ(write_day_action_request(DayAction::end), R"({"action":"end"})");
  EXPECT_EQ(write_day_action_request(DayAction::start_again), R"({"action":"start_again"})");
  EXPECT_EQ(day_action_from_text("start_again"), DayAction::start_again);
  EXPECT_EQ(day_action_from_text("End"), std::nullopt);
  EXPECT_EQ(write_desktop_token_exchange_request({"c-1", "v"}), R"({"code":"c-1","codeVerifier":"v"})");
  EXPECT_EQ(write_desktop_token_exchange_request({"c\"1", std::nullopt}), R"({"code":"c\"1"})");
}

TEST(TokenExchangeRead, ByKeyOrPosition) {
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"data":{"memberId":"m","orgId":"o","token":"t","extra":1},"success":false})", true},
      {R"([["m","o","t"],true])", true},
      {R"({"data":["m","o","t"],"success":true})", true},
      {R"({"data":{"memberId":"m","orgId":"o","token":"t"}})", false},
      {R"({"data":{"memberId":"m","orgId":"o"},"success":true})", false},
      {R"({"data":{"memberId":"m","memberId":"n","orgId":"o","token":"t"},"success":true})", false},
      {R"({"data":{"memberId":"m","orgId":"o","token":7},"success":true})", false},
  };
  for (const auto& c : cases) {
    auto r = read_desktop_token_exchange_response(parsed(c.text));
    EXPECT_EQ(r.has_value(), c.reads) << c.text;
    if (r) {
      EXPECT_EQ(*r, (DesktopTokenExchangeData{"m", "o", "t"}));
    }
  }
}

}  // namespace
