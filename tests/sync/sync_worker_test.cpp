// The sync worker against the loopback fake service: message order and Flush, the day
// action rules, deferrals, the connection state, rotations and the in-flight count.
#include "sync/sync_worker.h"
#include "sync/worker_fixture.h"

#include "base/json.h"
#include "sync/orphan_buffer.h"
#include "sync/status_refresh.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::synctest;
using engine::PauseReason;

namespace {

class Worker : public SyncFrame {
 protected:
  void SetUp() override {
    SyncFrame::SetUp();
    if (IsSkipped()) return;
    e = make_engine();
    sign_in(*e);
    service.on("GET", kConsent, consent_reply());
    service.on("GET", kStatus, status_reply());
    service.on("POST", kSync, sync_ok());
    service.on("POST", kDay, sync_ok(R"({"dayEndedByMemberOn":"2026-01-05"})"));
  }

  // Starts the worker and waits until it takes messages.
  void start() {
    ASSERT_TRUE(sync::start_sync_worker(test_runtime().executor(), e));
    flush();
  }

  // Returns once the worker has handled everything sent before.
  void flush() {
    auto [reply, waiter] = async::make_reply();
    ASSERT_TRUE(engine::send_sync_message(*e, engine::Flush{std::move(reply)}));
    EXPECT_TRUE(await(waiter.wait()));
  }

  engine::SessionPayload payload(const std::string& id, std::optional<std::string> who) {
    engine::SessionPayload p;
    p.session_id = id;
    p.member_id = std::move(who);
    p.started_at = at("2026-01-05T08:00:00Z");
    p.ended_at = at("2026-01-05T09:00:00Z");
    p.active_seconds = 3600;
    return p;
  }

  // A stretch closed the way every producer closes one.
  void finalize(engine::SessionPayload p) {
    e->state.lock()->unsent_payloads.push_back(p);
    engine::send_finalize(*e, std::move(p));
  }

  void open_session(std::uint64_t active = 600) {
    auto st = e->state.lock();
    st->session_id = "00000007-0000-4000-8000-000000000000";
    st->session_started_at = at("2026-01-05T09:00:00Z");
    st->session_active_seconds = active;
    st->active_seconds_delta = active;
  }

  void pend(api::DayAction action, const char* on = "2026-01-05", const char* tz = "UTC") {
    e->state.lock()->pending_day_action =
        engine::PendingDayAction{action, at("2026-01-05T09:15:00Z"), *parse_date(on), tz};
  }

  std::vector<std::string> posted_sessions() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests("POST", kSync))
      out.push_back(json::parse(r.body)->find("session_id")->as_string());
    return out;
  }

  std::shared_ptr<engine::Engine> e;
};

const std::string kA = "0000000a-0000-4000-8000-000000000000";
const std::string kB = "0000000b-0000-4000-8000-000000000000";

TEST_F(Worker, AFlushAnswersOnlyAfterTheRoundAndTheDayPostBeforeIt) {
  pend(api::DayAction::end);
  service.on("POST", kSync, [] {
    auto r = sync_ok();
    r.delay = 200ms;
    return r;
  }());
  start();
  finalize(payload(kA, member));
  flush();
  EXPECT_EQ(posted_sessions(), std::vector<std::string>{kA});
  ASSERT_EQ(count("POST", kDay), 1u) << ::testing::PrintToString(lines());
  EXPECT_EQ(json::parse(service.requests("POST", kDay)[0].body)->find("action")->as_string(), "end");
  EXPECT_FALSE(e->state.lock()->pending_day_action);
  EXPECT_EQ(e->status.lock()->day_action_posted_at, clock->mono_now());
  EXPECT_EQ(e->payloads_in_flight, 0u);
  EXPECT_TRUE(e->state.lock()->unsent_payloads.empty());
  EXPECT_EQ(read("engine-state.json").find("unsent_payloads"), std::string::npos);
  EXPECT_TRUE(logged("sync: finalize:0000000a done (expired=false, consent_needed=false, buffered=0, retry=0)"));
  EXPECT_EQ(app->payloads_of("connection-changed"), std::vector<std::string>{"\"online\""});
}

TEST_F(Worker, TheDayActionWaitsForEverySessionBeforeIt) {
  pend(api::DayAction::end);
  e->state.lock()->pending_sync.push_back([] {
    api::SyncRequest r;
    r.session_id = kB;
    r.started_at = "2026-01-05T07:00:00.000Z";
    r.ended_at = "2026-01-05T07:30:00.000Z";
    r.synced_at = "2026-01-05T07:30:00.000Z";
    r.active_seconds = 1800;
    return r;
  }());
  service.on("POST", kSync, std::vector<test::FakeReply>{test::json_reply("{}", 500), sync_ok()});
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  EXPECT_EQ(count("POST", kDay), 0u);  // the queued session did not go out
  EXPECT_TRUE(e->state.lock()->pending_day_action);

  // Another payload still on its way holds it back as well.
  e->payloads_in_flight = 1;
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  EXPECT_EQ(count("POST", kDay), 0u);
  EXPECT_TRUE(e->state.lock()->pending_sync.empty());

  e->payloads_in_flight = 0;
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  EXPECT_EQ(count("POST", kDay), 1u);
}

TEST_F(Worker, ADayActionIsPostedOnlyOnItsOwnDayInItsZone) {
  // 09:20 UTC on the 5th is still the 4th in Honolulu.
  struct Case {
    const char* tz;
    std::size_t posts;
  };
  start();
  std::size_t before = 0;
  for (auto c : {Case{"Pacific/Honolulu", 1}, Case{"UTC", 0}, Case{"Not/AZone", 0}}) {
    pend(api::DayAction::end, "2026-01-04", c.tz);
    ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
    flush();
    EXPECT_EQ(count("POST", kDay) - before, c.posts) << c.tz;
    before = count("POST", kDay);
    EXPECT_FALSE(e->state.lock()->pending_day_action) << c.tz;
  }
}

TEST_F(Worker, ARefusedStartAgainIsUndone) {
  open_session();
  {
    auto st = e->state.lock();
    st->manual_work_day_active = true;
    st->work_day_started_at = at("2026-01-05T09:00:00Z");
    st->day_started_how = engine::DayStartedHow::again;
  }
  *e->since.lock() = at("2026-01-05T09:00:00Z");
  pend(api::DayAction::start_again);
  service.on("POST", kDay, test::json_reply(R"({"error":"day closed"})", 409));
  start();
  // A SyncNow with the open session reports it, so the action goes in the same round.
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  flush();  // the undo's own payload
  EXPECT_TRUE(logged("day: POST start_again refused (409: day closed); dropped"));
  auto st = e->state.copy();
  EXPECT_FALSE(st.manual_work_day_active);
  EXPECT_FALSE(st.work_day_started_at);
  EXPECT_TRUE(st.day_ended_elsewhere);
  EXPECT_EQ(st.work_day_ended_on, *parse_date("2026-01-05"));
  EXPECT_EQ(st.last_pause_reason, PauseReason::manual_not_started);
  EXPECT_FALSE(st.pending_day_action);
  EXPECT_FALSE(*e->since.lock());
  auto posts = service.requests("POST", kSync);
  ASSERT_EQ(posts.size(), 2u);  // the open session, then its end
  auto last = json::parse(posts[1].body);
  EXPECT_EQ(last->find("end_reason")->as_string(), "member_end_day");
  EXPECT_EQ(e->payloads_in_flight, 0u);
}

TEST_F(Worker, AFailedDayPostIsKept) {
  pend(api::DayAction::end);
  service.on("POST", kDay, test::json_reply(R"({"error":"busy"})", 503));
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  EXPECT_TRUE(e->state.lock()->pending_day_action);
  EXPECT_TRUE(logged("day: POST end failed: server error 503: busy; kept"));
}

TEST_F(Worker, ADayReplyAfterTheSignInChangedIsDroppedButTheStateIsSavedAndAnnounced) {
  pend(api::DayAction::end);
  service.on("POST", kDay, [] {
    auto r = sync_ok(R"({"dayEndedByMemberOn":"2026-01-05"})");
    r.delay = 300ms;
    return r;
  }());
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  ASSERT_TRUE(eventually([&] { return count("POST", kDay) == 1; }));
  while (e->changed.try_wait()) {}
  // Another member signs in while the post is under way; nothing has saved that yet.
  e->state.lock()->member_id = "member-next";
  flush();
  EXPECT_TRUE(e->changed.try_wait()) << "the change notifier fires after the post";
  EXPECT_NE(read("engine-state.json").find("\"member-next\""), std::string::npos) << "the state is saved";
  EXPECT_TRUE(e->state.lock()->pending_day_action) << "the reply belongs to the earlier sign-in";
  EXPECT_FALSE(e->status.lock()->day_action_posted_at);
}

TEST_F(Worker, AnotherMembersPayloadGoesToItsOrphanBuffer) {
  start();
  finalize(payload(kA, std::string("member-gone")));
  finalize(payload(kB, std::nullopt));
  flush();
  EXPECT_TRUE(logged("sync: finalize for 0000000a deferred (its sign-in ended); buffering"));
  EXPECT_TRUE(logged("sync: finalize for 0000000b deferred (its sign-in ended); buffering"));
  EXPECT_TRUE(logged("sync: finalize for 0000000b has no member"));
  auto buffer = sync::read_orphan_buffer(*app);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->member_id, "member-gone");
  ASSERT_EQ(buffer->payloads.size(), 1u);
  EXPECT_EQ(buffer->payloads[0].session_id, kA);
  EXPECT_EQ(count("POST", kSync), 0u);
  EXPECT_TRUE(e->state.lock()->unsent_payloads.empty());
  EXPECT_EQ(e->payloads_in_flight, 0u);
}

TEST_F(Worker, WithTheTokenExpiredNothingIsSentAndPayloadsWaitInTheQueue) {
  e->state.lock()->token_expired = true;
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  finalize(payload(kA, member));
  flush();
  EXPECT_TRUE(logged("sync: periodic skipped (token expired flag)"));
  EXPECT_TRUE(logged("sync: finalize:0000000a skipped (token expired flag)"));
  EXPECT_TRUE(logged("sync: finalize for 0000000a deferred (token expired); buffering"));
  auto st = e->state.copy();
  ASSERT_EQ(st.pending_sync.size(), 1u);
  EXPECT_EQ(st.pending_sync[0].session_id, kA);
  EXPECT_EQ(count("POST", kSync), 0u);
}

TEST_F(Worker, NoTokenBlocksTheRound) {
  ASSERT_TRUE(auth::keychain_remove_token(platform::system_secret_store(), member));
  start();
  finalize(payload(kA, member));
  flush();
  EXPECT_TRUE(logged("sync: finalize:0000000a blocked (keychain: no entry)"));
  EXPECT_EQ(e->state.lock()->pending_sync.size(), 1u);
}

TEST_F(Worker, A401SignsOutEvenWhenOtherRequestsSucceeded) {
  e->state.lock()->pending_sync.push_back([] {
    api::SyncRequest r;
    r.session_id = kB;
    r.started_at = "2026-01-05T07:00:00.000Z";
    r.synced_at = "2026-01-05T07:30:00.000Z";
    r.active_seconds = 60;
    return r;
  }());
  service.on("POST", kSync, std::vector<test::FakeReply>{sync_ok(), test::json_reply(R"({"error":"x"})", 401)});
  start();
  finalize(payload(kA, member));
  flush();
  EXPECT_EQ(app->payloads_of("connection-changed"), std::vector<std::string>{"\"signedOut\""});
  EXPECT_EQ(std::get<engine::SignedOut>(**e->connection.lock()).message, "sign-in ended");
  EXPECT_FALSE(e->session_live);
  EXPECT_TRUE(e->state.lock()->token_expired);
}

TEST_F(Worker, NetworkFailuresLeaveTheConnectionAlone) {
  service.on("POST", kSync, test::json_reply("{}", 502));
  start();
  finalize(payload(kA, member));
  flush();
  EXPECT_TRUE(app->payloads_of("connection-changed").empty());
  EXPECT_EQ(e->state.lock()->pending_sync.size(), 1u);
}

TEST_F(Worker, ARotationWithoutOverflowStartsTheNextSessionAtTheClose) {
  open_session();
  service.on("POST", kSync,
             std::vector<test::FakeReply>{
                 sync_ok(R"({"observationsStored":0,"rotateSession":true,"reviewOverflowSeconds":0})"), sync_ok()});
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  flush();
  auto st = e->state.copy();
  ASSERT_TRUE(st.session_id);
  EXPECT_NE(*st.session_id, "00000007-0000-4000-8000-000000000000");
  EXPECT_EQ(st.session_started_at, clock->wall_now());
  EXPECT_EQ(st.review_split_at, st.session_started_at);
  EXPECT_EQ(st.session_active_seconds, 0u);
  auto posts = service.requests("POST", kSync);
  ASSERT_EQ(posts.size(), 2u);  // the open session's report, then its close
  EXPECT_EQ(json::parse(posts[1].body)->find("session_id")->as_string(), "00000007-0000-4000-8000-000000000000");
  EXPECT_NE(json::parse(posts[1].body)->find("ended_at"), nullptr);
}

TEST_F(Worker, AServiceOrderedPauseClosesTheSession) {
  await(sync::status_step(e, true));  // a status is held
  open_session();
  service.on(
      "POST", kSync,
      std::vector<test::FakeReply>{
          sync_ok(R"({"observationsStored":0,"sessionOutcome":"refused","sessionOutcomeReason":"tracking_paused"})"),
          sync_ok()});
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::SyncNow{}));
  flush();
  EXPECT_TRUE(e->status.lock()->rules->trackingPaused);
  EXPECT_EQ(e->state.lock()->last_pause_reason, PauseReason::team_paused);
  // The debounced refresh waits until 30 s after the status.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(30s);
  EXPECT_TRUE(eventually([&] { return count("GET", kStatus) == 2; }));
}

TEST_F(Worker, TheInFlightCountNeverGoesBelowZero) {
  start();
  ASSERT_TRUE(engine::send_sync_message(*e, engine::Finalize{payload(kA, member)}));  // sent without counting
  flush();
  EXPECT_EQ(e->payloads_in_flight, 0u);
  engine::release_in_flight(*e);
  EXPECT_EQ(e->payloads_in_flight, 0u);
}

TEST_F(Worker, AFailedSendKeepsTheStretchForTheNextRun) {
  { auto rx = std::move(*e->sync_rx.lock()); }  // no worker will ever receive
  finalize(payload(kA, member));
  EXPECT_EQ(e->payloads_in_flight, 0u);
  engine::persist_engine_state(*e);
  EXPECT_NE(read("engine-state.json").find("\"unsent_payloads\""), std::string::npos);
}

}  // namespace
