// Sync rounds against the loopback fake service.
#include "sync/sync_round.h"
#include "sync/sync_fixture.h"
#include "sync/sync_requests.h"

#include "base/log.h"
#include "engine/locked.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;
using namespace vesk::sync;
using namespace vesk::testing;
using vesk::test::FakeReply;
using vesk::test::FakeService;
using vesk::test::json_reply;

namespace {

const Instant kNow = at("2026-01-05T09:20:00Z");
constexpr const char* kSync = "/api/v1/sync";

FakeReply ok(std::string data = R"({"observationsStored":0})") {
  return json_reply(R"({"data":)" + data + R"(,"success":true})");
}
FakeReply status(int code) { return json_reply(R"({"error":"no"})", code); }
FakeReply unreadable() { return json_reply("<html>", 200); }

class SyncRound : public ::testing::Test {
 protected:
  void SetUp() override { vesk::test::set_base_url(service.url()); }

  SyncOutcome run(
      const std::optional<engine::SessionPayload>& p = std::nullopt,
      SignInCheck check = [](const engine::TrackingState&) { return true; }) {
    return sync_round(state, p, "token-abc", kNow, check);
  }

  std::vector<std::string> posted_ids() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests("POST", kSync)) {
      auto v = json::parse(r.body);
      out.push_back(v->find("session_id")->as_string().substr(0, 8));
    }
    return out;
  }

  std::vector<std::string> queued_ids() {
    std::vector<std::string> out;
    for (const auto& r : state.lock()->pending_sync) out.push_back(r.session_id.substr(0, 8));
    return out;
  }

  FakeService service;
  engine::Locked<engine::TrackingState> state{"state lock"};
  test::LogCapture log_;  // keeps the rounds' lines off standard error
};

std::vector<std::string> short_ids(std::initializer_list<int> ns) {
  std::vector<std::string> out;
  for (int n : ns) out.push_back(sid(n).substr(0, 8));
  return out;
}

struct QueueCase {
  std::string name;
  FakeReply second;  // the reply to the second queued entry
  std::vector<std::string> posted;
  std::vector<std::string> queued_after;
  bool expired, consent_needed;
};

TEST_F(SyncRound, QueueStopRules) {
  const QueueCase cases[] = {
      {"401 stops, payload queued", status(401), short_ids({1, 2}), short_ids({2, 3, 9}), true, false},
      {"403 stops, payload queued", status(403), short_ids({1, 2}), short_ids({2, 3, 9}), false, true},
      {"429 stops, payload still posted", status(429), short_ids({1, 2, 9}), short_ids({2, 3}), false, false},
      {"500 goes on", status(500), short_ids({1, 2, 3, 9}), short_ids({2}), false, false},
      {"400 goes on", status(400), short_ids({1, 2, 3, 9}), short_ids({2}), false, false},
      {"unreadable 2xx goes on", unreadable(), short_ids({1, 2, 3, 9}), short_ids({2}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    service.on("POST", kSync, std::vector<FakeReply>{ok(), c.second, ok(), ok()});
    {
      auto s = state.lock();
      *s = engine::TrackingState{};
      s->member_id = "member-1";
      s->pending_sync = {request(1, 60), request(2, 60), request(3, 60)};
    }
    auto outcome = run(payload(9));
    EXPECT_EQ(posted_ids(), c.posted);
    EXPECT_EQ(queued_ids(), c.queued_after);
    EXPECT_EQ(outcome.expired, c.expired);
    EXPECT_EQ(outcome.consent_needed, c.consent_needed);
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.leftovers.empty());
    auto s = state.lock();
    EXPECT_EQ(s->token_expired, c.expired);
    if (c.expired) {
      EXPECT_EQ(s->last_pause_reason, engine::PauseReason::token_expired);
    }
    // Every post carries the member's token.
    for (const auto& r : service.requests("POST", kSync))
      EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer token-abc");
  }
}

TEST_F(SyncRound, QueuedEntriesArePostedUnchangedAndMergedFirst) {
  auto first = request(1, 600, 2);
  first.ended_at = "2026-01-05T09:10:00.000Z";
  auto second = request(1, 900, 1);
  second.project_id = "p";
  state.lock()->pending_sync = {first, second, request(2, 30)};
  service.on("POST", kSync, ok());
  auto outcome = run();
  auto posted = service.requests("POST", kSync);
  ASSERT_EQ(posted.size(), 2u);
  auto merged = merge_pending_sync({first, second});
  EXPECT_EQ(posted[0].body, api::write_sync_request(merged[0]));
  EXPECT_EQ(posted[1].body, api::write_sync_request(request(2, 30)));
  EXPECT_TRUE(queued_ids().empty());
  EXPECT_TRUE(outcome.success);
}

TEST_F(SyncRound, FiftyOneQueuedSessionsPostTheNewestFifty) {
  {
    auto s = state.lock();
    for (int i = 0; i < 51; ++i) s->pending_sync.push_back(request(i, 60));
  }
  service.on("POST", kSync, status(500));
  run();
  auto posted = posted_ids();
  ASSERT_EQ(posted.size(), 50u);
  EXPECT_EQ(posted.front(), sid(1).substr(0, 8));
  EXPECT_EQ(queued_ids().size(), 50u);
}

TEST_F(SyncRound, RefusedQueuedSessionsAreNotPostedAgain) {
  {
    auto s = state.lock();
    s->pending_sync = {request(1, 60), request(2, 60)};
    s->refused_sessions = {sid(1)};
  }
  service.on("POST", kSync,
             std::vector<FakeReply>{
                 ok(R"({"observationsStored":0,"sessionOutcome":"refused","sessionOutcomeReason":"not_owner"})")});
  run();
  EXPECT_EQ(posted_ids(), short_ids({2}));
  auto s = state.lock();
  EXPECT_TRUE(s->pending_sync.empty());
  EXPECT_EQ(s->refused_sessions, (std::vector<std::string>{sid(1), sid(2)}));
}

TEST_F(SyncRound, ClosingRequestBodyAndSuccess) {
  {
    auto s = state.lock();
    s->member_id = "member-1";
    s->pending_hints = {hint(0), hint(1), hint(2)};
    s->retry_count = 2;
  }
  service.on("POST", kSync, ok(R"({"observationsStored":3,"freshToken":"tok-new"})"));
  auto outcome = run(payload(9));
  auto posted = service.requests("POST", kSync);
  ASSERT_EQ(posted.size(), 1u);
  std::vector<engine::ClosedObservation> hints = {hint(0), hint(1), hint(2)};
  EXPECT_EQ(posted[0].body, api::write_sync_request(build_sync_request(hints, payload(9), kNow).request));
  EXPECT_NE(posted[0].body.find(R"("ended_at":"2026-01-05T08:45:30.123Z")"), std::string::npos);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.fresh_token, "tok-new");
  auto s = state.lock();
  EXPECT_TRUE(s->pending_hints.empty());
  EXPECT_EQ(s->retry_count, 0u);
  EXPECT_EQ(s->last_synced_at, kNow);
}

TEST_F(SyncRound, LastFreshTokenWins) {
  state.lock()->pending_sync = {request(1, 60), request(2, 60), request(3, 60)};
  service.on("POST", kSync,
             std::vector<FakeReply>{ok(R"({"observationsStored":0,"freshToken":"first"})"),
                                    ok(R"({"observationsStored":0,"freshToken":"second"})"),
                                    ok(R"({"observationsStored":0,"freshToken":null})")});
  EXPECT_EQ(run().fresh_token, "second");
}

struct ClosingFailureCase {
  std::string name;
  FakeReply reply;
  bool queued, expired, consent_needed;
};

TEST_F(SyncRound, ClosingRequestFailures) {
  const ClosingFailureCase cases[] = {
      {"401 drops it", status(401), false, true, false},
      {"429 queues it", status(429), true, false, false},
      {"403 queues it", status(403), true, false, true},
      {"500 queues it", status(500), true, false, false},
      {"unreadable 2xx queues it", unreadable(), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("POST", kSync, c.reply);
    {
      auto s = state.lock();
      *s = engine::TrackingState{};
      s->member_id = "member-1";
      s->retry_count = 2;
      s->pending_hints = {hint(0)};
    }
    auto outcome = run(payload(9));
    EXPECT_EQ(queued_ids(), c.queued ? short_ids({9}) : std::vector<std::string>{});
    EXPECT_EQ(outcome.expired, c.expired);
    EXPECT_EQ(outcome.consent_needed, c.consent_needed);
    EXPECT_FALSE(outcome.success);
    auto s = state.lock();
    EXPECT_EQ(s->pending_hints.size(), 1u) << "nothing confirmed";
    if (c.queued) {
      EXPECT_EQ(s->pending_sync[0].observations.size(), 1u);
    }
    if (c.name == "500 queues it") {
      EXPECT_EQ(s->retry_count, 0u);
    }
  }
}

TEST_F(SyncRound, OpenSessionRetryCount) {
  *state.lock() = open_session_state();
  service.on("POST", kSync, status(503));
  for (int round = 1; round <= 2; ++round) {
    run();
    auto s = state.lock();
    EXPECT_EQ(s->retry_count, static_cast<std::uint32_t>(round));
    EXPECT_TRUE(s->pending_sync.empty()) << "nothing queued before the third failure";
  }
  run();
  {
    auto s = state.lock();
    EXPECT_EQ(s->retry_count, 0u);
    ASSERT_EQ(s->pending_sync.size(), 1u);
    EXPECT_FALSE(s->pending_sync[0].ended_at);
    EXPECT_EQ(s->active_seconds_delta, 600u) << "deltas stay until a 2xx";
    s->retry_count = 1;
    s->pending_sync.clear();
  }
  service.on("POST", kSync, ok());
  auto outcome = run();
  EXPECT_TRUE(outcome.success);
  auto s = state.lock();
  EXPECT_EQ(s->retry_count, 0u);
  EXPECT_EQ(s->active_seconds_delta, 0u);
  EXPECT_EQ(s->session_active_seconds, 600u) << "totals are not deltas";
  EXPECT_EQ(s->last_synced_at, kNow);
}

TEST_F(SyncRound, OpenSessionFailuresOtherThanServerErrors) {
  struct Case {
    std::string name;
    FakeReply reply;
    bool queued, expired, consent;
  };
  const Case cases[] = {
      {"401 drops, expires", status(401), false, true, false},
      {"429 queues", status(429), true, false, false},
      {"403 queues, consent", status(403), true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *state.lock() = open_session_state();
    service.on("POST", kSync, c.reply);
    auto outcome = run();
    EXPECT_EQ(queued_ids().size(), c.queued ? 1u : 0u);
    EXPECT_EQ(outcome.expired, c.expired);
    EXPECT_EQ(outcome.consent_needed, c.consent);
    EXPECT_EQ(state.lock()->retry_count, 0u);
  }
}

TEST_F(SyncRound, PeriodicRoundWithNothingToReportPostsNothing) {
  auto s0 = open_session_state();
  s0.active_seconds_delta = 0;
  *state.lock() = s0;
  service.on("POST", kSync, ok());
  auto outcome = run();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(outcome.success);

  // Hints alone are worth a report.
  state.lock()->pending_hints = {hint(0)};
  run();
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(SyncRound, ObservationsStoredConfirmsOnlyWhatTheRequestCarried) {
  {
    auto s = state.lock();
    *s = open_session_state();
    for (int i = 0; i < 5; ++i) s->pending_hints.push_back(hint(i));
  }
  FakeReply slow = ok(R"({"observationsStored":2.7})");
  slow.delay = std::chrono::milliseconds(400);
  service.on("POST", kSync, slow);
  std::thread adder([&] {
    ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(10)));
    auto s = state.lock();
    for (int i = 5; i < 8; ++i) s->pending_hints.push_back(hint(i));
  });
  run();
  adder.join();
  auto s = state.lock();
  ASSERT_EQ(s->pending_hints.size(), 6u);
  EXPECT_EQ(s->pending_hints.front().app_name, "App 2");
  EXPECT_EQ(s->pending_hints.back().app_name, "App 7");
}

TEST_F(SyncRound, StoredCountNeverExceedsTheHintsLeft) {
  {
    auto s = state.lock();
    *s = open_session_state();
    s->pending_hints = {hint(0), hint(1)};
  }
  FakeReply slow = ok(R"({"observationsStored":2})");
  slow.delay = std::chrono::milliseconds(400);
  service.on("POST", kSync, slow);
  std::thread remover([&] {
    ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(10)));
    state.lock()->pending_hints.resize(1);
  });
  run();
  remover.join();
  EXPECT_TRUE(state.lock()->pending_hints.empty());
}

TEST_F(SyncRound, RefusedOpenSessionIsClosedUnsent) {
  for (const char* outcome_text : {"\"refused\"", "\"archived\""}) {
    SCOPED_TRACE(outcome_text);
    {
      auto s = state.lock();
      *s = open_session_state();
      s->pending_sync = {request(2, 60)};
    }
    // The queue entry succeeds, then the open session is refused.
    service.on("POST", kSync,
               std::vector<FakeReply>{
                   ok(), ok(std::string(R"({"observationsStored":0,"sessionOutcome":)") + outcome_text + "}")});
    run();
    auto s = state.lock();
    EXPECT_EQ(s->refused_sessions, std::vector<std::string>{sid(7)});
    EXPECT_FALSE(s->session_id);
    EXPECT_EQ(s->session_active_seconds, 0u);
    EXPECT_TRUE(s->pending_sync.empty());
  }
}

TEST_F(SyncRound, OtherClientCountsAndTeamPause) {
  state.lock()->pending_sync = {request(1, 60)};
  service.on("POST", kSync,
             ok(R"({"observationsStored":0,"sessionOutcome":"refused","sessionOutcomeReason":"other_app_counts"})"));
  auto outcome = run();
  EXPECT_TRUE(outcome.other_app_counts);
  EXPECT_FALSE(outcome.tracking_paused);
  EXPECT_TRUE(state.lock()->other_app_counts);

  *state.lock() = open_session_state();
  service.on("POST", kSync,
             ok(R"({"observationsStored":0,"sessionOutcome":"refused","sessionOutcomeReason":"tracking_paused"})"));
  outcome = run();
  EXPECT_TRUE(outcome.tracking_paused);
  EXPECT_FALSE(outcome.other_app_counts);
}

TEST_F(SyncRound, RotationOverflowIsBoundedByTheSession) {
  struct Case {
    std::string reply;
    std::vector<std::pair<std::string, std::uint64_t>> want;
  };
  const Case cases[] = {
      {R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":90.9})", {{sid(7), 90}}},
      {R"({"observationsStored":0,"rotateSession":true})", {{sid(7), 0}}},
      {R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":-4})", {{sid(7), 0}}},
      // The session counted 600 s: a larger overflow cannot invent time.
      {R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":1e300})", {{sid(7), 600}}},
      {R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":86400})", {{sid(7), 600}}},
      {R"({"observationsStored":0,"rotateSession":false,"reviewOverflowSeconds":30})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    *state.lock() = open_session_state();
    service.on("POST", kSync, ok(c.reply));
    EXPECT_EQ(run().rotations, c.want);
  }
  // A closing request never rotates.
  *state.lock() = engine::TrackingState{};
  service.on("POST", kSync, ok(R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":30})"));
  EXPECT_TRUE(run(payload(9)).rotations.empty());
}

TEST_F(SyncRound, RotationOverflowIsBoundedByTheSessionsRunTime) {
  // 600 s counted, but the session only started 5 minutes before the round.
  auto s0 = open_session_state();
  s0.session_started_at = kNow - std::chrono::minutes(5);
  *state.lock() = s0;
  service.on("POST", kSync, ok(R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":450})"));
  auto rotations = run().rotations;
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_EQ(rotations[0].second, 300u);
}

TEST_F(SyncRound, CheckFailingBeforeTheRoundPostsNothing) {
  {
    auto s = state.lock();
    *s = open_session_state();
    s->pending_sync = {request(1, 60)};
    s->pending_hints = {hint(0)};
  }
  service.on("POST", kSync, ok());
  auto outcome = run(payload(9), [](const engine::TrackingState&) { return false; });
  EXPECT_TRUE(service.requests().empty());
  ASSERT_EQ(outcome.leftovers.size(), 1u);
  EXPECT_EQ(outcome.leftovers[0].session_id, sid(9));
  EXPECT_TRUE(outcome.leftovers[0].observations.empty());
  EXPECT_EQ(queued_ids(), short_ids({1})) << "the state is left alone";
}

TEST_F(SyncRound, SignInEndingDuringTheRoundSendsUnsentToLeftovers) {
  state.lock()->pending_sync = {request(1, 60), request(2, 60), request(3, 60)};
  service.on("POST", kSync, std::vector<FakeReply>{ok(), status(500), status(403)});
  std::atomic<int> checks{0};
  // Holds for phase 1 only: the member signed out while the queue was posted.
  auto outcome = run(payload(9), [&](const engine::TrackingState&) { return checks++ == 0; });
  EXPECT_EQ(posted_ids(), short_ids({1, 2, 3}));
  std::vector<std::string> left;
  for (const auto& r : outcome.leftovers) left.push_back(r.session_id.substr(0, 8));
  EXPECT_EQ(left, short_ids({2, 3, 9}));
  EXPECT_FALSE(outcome.consent_needed) << "cleared when the sign-in changed";
  EXPECT_FALSE(outcome.expired);
  EXPECT_EQ(queued_ids(), short_ids({1, 2, 3})) << "results of an ended sign-in are not applied";
}

TEST_F(SyncRound, SignInEndingDuringTheLastPost) {
  *state.lock() = open_session_state();
  for (auto reply : {status(500), ok()}) {
    service.on("POST", kSync, reply);
    std::atomic<int> checks{0};
    // Phase 1 and the build hold; the write-back after the post does not.
    auto outcome = run(payload(9), [&](const engine::TrackingState&) { return checks++ < 2; });
    EXPECT_EQ(outcome.leftovers.size(), reply.status == 500 ? 1u : 0u);
    EXPECT_EQ(state.lock()->last_synced_at, std::nullopt);
  }
}

TEST_F(SyncRound, NetworkFailureOfTheWholeService) {
  *state.lock() = open_session_state();
  state.lock()->pending_sync = {request(1, 60)};
  service.stop();
  auto outcome = run(payload(9));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(queued_ids(), short_ids({1, 9}));
}

}  // namespace
