// The member session against real files, the session's Secret Service and the loopback
// fake service: the session start for the same or another member, the orphan buffer, and
// the engine side of a sign-out.
#include "counting/member_session.h"
#include "sync/member_sign_out.h"

#include "auth/identity.h"
#include "base/json.h"
#include "sync/orphan_buffer.h"
#include "sync/sync_worker.h"
#include "sync/worker_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

using namespace vesk;
using namespace vesk::synctest;
using engine::PauseReason;

namespace {

api::SyncRequest request(const std::string& session, double active) {
  api::SyncRequest r;
  r.session_id = session;
  r.started_at = "2026-01-05T07:00:00.000Z";
  r.ended_at = "2026-01-05T07:30:00.000Z";
  r.synced_at = "2026-01-05T07:30:00.000Z";
  r.active_seconds = active;
  return r;
}

const std::string kS1 = "00000001-0000-4000-8000-000000000000";
const std::string kS2 = "00000002-0000-4000-8000-000000000000";
const std::string kS3 = "00000003-0000-4000-8000-000000000000";

// The data folder of `dir`, noting at each look-up whether the engine's state lock was held:
// another thread that can take it within a moment means it was free.
class StateLockProbe : public test::RecordingApp {
 public:
  using RecordingApp::RecordingApp;
  ~StateLockProbe() override { join(); }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    if (engine) {
      auto taker = std::async(std::launch::async, [e = engine] { auto held = e->state.lock(); });
      const bool free = taker.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready;
      std::lock_guard g(mu_);
      (free ? free_ : held_) += 1;
      takers_.push_back(std::move(taker));
    }
    return RecordingApp::app_data_dir();
  }
  // Waits for every taker still queued behind the lock.
  void join() {
    std::lock_guard g(mu_);
    takers_.clear();
  }
  std::pair<int, int> free_and_held() const {
    std::lock_guard g(mu_);
    return {free_, held_};
  }

  engine::Engine* engine = nullptr;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::future<void>> takers_;
  mutable int free_ = 0;
  mutable int held_ = 0;
};

class MemberSession : public SyncFrame {
 protected:
  void SetUp() override {
    SyncFrame::SetUp();
    if (IsSkipped()) return;
    e = make_engine();
    other = member + "-b";
    service.on("GET", kConsent, consent_reply());
    service.on("GET", kStatus, status_reply());
    service.on("POST", kSync, sync_ok());
    service.on("POST", kDay, sync_ok(R"({"dayEndedByMemberOn":null})"));
  }

  void identity(const std::string& who) {
    ASSERT_TRUE(auth::save_identity(auth::AppDataDir(dir_), auth::Identity{who, "org-1"}));
  }
  void state_of(const std::string& who, bool awaiting = false) {
    auto st = e->state.lock();
    st->member_id = who;
    st->awaiting_start = awaiting;
  }
  void start_worker() { ASSERT_TRUE(sync::start_sync_worker(test_runtime().executor(), e)); }
  std::optional<sync::OrphanBuffer> buffer() { return sync::read_orphan_buffer(*app); }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& r : e->state.lock()->pending_sync) out.push_back(r.session_id);
    return out;
  }

  std::shared_ptr<engine::Engine> e;
  std::string other;
};

TEST_F(MemberSession, TheSameMemberAgainIsCountedAsStarted) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-1"));
  identity(member);
  state_of(member);
  await(counting::start_session(e));
  EXPECT_TRUE(e->start_book.lock()->members.at(member).started);
  EXPECT_NE(read("start-day.json").find(member), std::string::npos);
  auto st = e->state.copy();
  EXPECT_FALSE(st.awaiting_start);
  EXPECT_EQ(st.org_id, "org-1");
  EXPECT_TRUE(e->session_live);
  EXPECT_EQ(e->status.lock()->sign_in_generation, 1u);
  EXPECT_EQ(count("GET", kStatus), 1u);  // the forced status step
}

TEST_F(MemberSession, TheSameMemberStillAwaitingTheStartIsNotStarted) {
  identity(member);
  state_of(member, true);
  {
    auto st = e->state.lock();
    st->token_expired = true;
    st->last_pause_reason = PauseReason::token_expired;
  }
  await(counting::start_session(e));
  EXPECT_FALSE(e->start_book.lock()->members.at(member).started);
  auto st = e->state.copy();
  EXPECT_TRUE(st.awaiting_start);
  EXPECT_FALSE(st.token_expired);
  EXPECT_EQ(st.last_pause_reason, PauseReason::awaiting_start);
}

TEST_F(MemberSession, AFirstSignInAwaitsTheStart) {
  identity(member);
  await(counting::start_session(e));
  auto st = e->state.copy();
  EXPECT_EQ(st.member_id, member);
  EXPECT_TRUE(st.awaiting_start);
  EXPECT_EQ(st.last_pause_reason, PauseReason::awaiting_start);
  EXPECT_EQ(st.resumed_at, clock->wall_now());
  EXPECT_FALSE(e->start_book.lock()->members.at(member).started);
}

TEST_F(MemberSession, AnotherMemberSignsInWhileThePreviousHasUnsentPayloads) {
  store_other_token(other, "token-b");
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  sync::write_orphan_buffer(*app, "member-c", {request(kS3, 60)});  // replaced by A's
  state_of(member);
  {
    auto st = e->state.lock();
    st->pending_sync.push_back(request(kS1, 600));
    st->session_id = kS2;
    st->session_started_at = at("2026-01-05T09:00:00Z");
    st->session_active_seconds = 900;
  }
  service.on("POST", kSync, test::json_reply(R"({"error":"down"})", 503));
  identity(other);
  start_worker();
  await(counting::start_session(e));

  // A's requests went out once with A's token, failed, and wait in A's buffer.
  for (const auto& r : service.requests("POST", kSync)) EXPECT_EQ(r.header("Authorization"), "Bearer token-a");
  auto b = buffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->member_id, member);
  std::vector<std::string> ids;
  for (const auto& r : b->payloads) ids.push_back(r.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{kS1, kS2}));
  EXPECT_TRUE(logged("sign out: member state wiped"));
  EXPECT_EQ(auth::keychain_read_token(platform::system_secret_store(), member).value(),
            std::nullopt);  // A's token retired

  auto st = e->state.copy();
  EXPECT_EQ(st.member_id, other);
  EXPECT_TRUE(st.pending_sync.empty());
  EXPECT_TRUE(st.awaiting_start);
  EXPECT_TRUE(e->session_live);
  EXPECT_EQ(e->status.lock()->sign_in_generation, 3u);
}

TEST_F(MemberSession, AnotherMembersBufferIsAdoptedOnItsSignIn) {
  store_other_token(other, "token-b");
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  sync::write_orphan_buffer(*app, other, {request(kS1, 600), request(kS2, 60)});
  state_of(member);
  identity(other);
  start_worker();
  await(counting::start_session(e));
  EXPECT_EQ(queued(), (std::vector<std::string>{kS1, kS2}));
  EXPECT_FALSE(fs::exists(dir_ / "orphan-buffer.json"));
  EXPECT_TRUE(e->start_book.lock()->members.at(other).started);  // adopted work counts as started
}

TEST_F(MemberSession, AStartWithTheMembersOwnBufferAdoptsIt) {
  sync::write_orphan_buffer(*app, member, {request(kS1, 600)});
  e->state.lock()->pending_sync.push_back(request(kS1, 300));
  state_of(member, true);
  identity(member);
  await(counting::start_session(e));
  auto st = e->state.copy();
  ASSERT_EQ(st.pending_sync.size(), 1u);  // one entry per session
  EXPECT_EQ(st.pending_sync[0].active_seconds, 600);
  EXPECT_FALSE(fs::exists(dir_ / "orphan-buffer.json"));
  EXPECT_TRUE(e->start_book.lock()->members.at(member).started);
}

TEST_F(MemberSession, AThirdMembersBufferIsRemoved) {
  sync::write_orphan_buffer(*app, "member-c", {request(kS1, 600)});
  state_of(member);
  identity(member);
  await(counting::start_session(e));
  EXPECT_FALSE(fs::exists(dir_ / "orphan-buffer.json"));
  EXPECT_TRUE(queued().empty());
}

TEST_F(MemberSession, AnUnreadableIdentityKeepsThePreviousMembersQueue) {
  sync::write_orphan_buffer(*app, member, {request(kS3, 60)});
  state_of(member);
  e->state.lock()->pending_sync = {request(kS1, 600), request(kS2, 60)};
  {
    std::ofstream bad(dir_ / "identity.json");
    bad << "{\"member_id\":";
  }
  await(counting::start_session(e));
  auto st = e->state.copy();
  EXPECT_EQ(st.member_id, std::nullopt);
  EXPECT_TRUE(st.pending_sync.empty());
  auto b = buffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->member_id, member);
  std::vector<std::string> ids;
  for (const auto& r : b->payloads) ids.push_back(r.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{kS3, kS1, kS2}));
  EXPECT_EQ(count("GET", kStatus), 0u);  // nobody to refresh for
}

class SignOut : public MemberSession {};

TEST_F(SignOut, APendingEndOfTheSameDayIsPostedAfterTheWipe) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(member);
  e->state.lock()->pending_day_action = engine::PendingDayAction{api::DayAction::end, at("2026-01-05T08:00:00Z"),
                                                                 *parse_date("2026-01-04"), "Pacific/Honolulu"};
  await(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  ASSERT_EQ(count("POST", kDay), 1u);
  EXPECT_EQ(json::parse(service.requests("POST", kDay)[0].body)->find("action")->as_string(), "end");
  EXPECT_EQ(e->state.copy(), engine::TrackingState{});
  EXPECT_TRUE(logged("sign out: member state wiped"));
}

TEST_F(SignOut, APendingEndOfAnotherDayIsDropped) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(member);
  e->state.lock()->pending_day_action =
      engine::PendingDayAction{api::DayAction::end, at("2026-01-04T08:00:00Z"), *parse_date("2026-01-04"), "UTC"};
  await(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  EXPECT_EQ(count("POST", kDay), 0u);
  EXPECT_FALSE(e->state.lock()->pending_day_action);
}

TEST_F(SignOut, AFailedDayPostIsLoggedAndGivenUp) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(member);
  e->state.lock()->pending_day_action = engine::PendingDayAction{
      api::DayAction::start_again, at("2026-01-05T08:00:00Z"), *parse_date("2026-01-05"), "UTC"};
  service.on("POST", kDay, test::json_reply(R"({"error":"nope"})", 500));
  await(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  EXPECT_TRUE(logged("sign out: POST day start_again failed: server error 500: nope"));
}

TEST_F(SignOut, WithoutATokenTheQueueStillMovesToTheBuffer) {
  state_of(member);
  e->state.lock()->pending_sync = {request(kS1, 600)};
  e->state.lock()->pending_day_action =
      engine::PendingDayAction{api::DayAction::end, at("2026-01-05T08:00:00Z"), *parse_date("2026-01-05"), "UTC"};
  await(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  EXPECT_EQ(service.requests().size(), 0u);
  auto b = buffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->member_id, member);
  EXPECT_EQ(b->payloads.size(), 1u);
  EXPECT_EQ(e->state.lock()->member_id, std::nullopt);
}

TEST_F(SignOut, TheLastRoundsLeftoversAreBufferedUnderTheStateLock) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(member);
  e->state.lock()->pending_sync = {request(kS1, 600)};
  service.on("POST", kSync, [] {
    auto r = test::json_reply(R"({"error":"later"})", 500);
    r.delay = 300ms;
    return r;
  }());
  auto probe = std::make_shared<StateLockProbe>(dir_);
  probe->engine = e.get();
  e->app = probe;
  auto done = test::start(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  state_of(other);  // another member signed in while the last round was under way
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  done.get();
  probe->join();

  auto b = buffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->member_id, member);
  ASSERT_EQ(b->payloads.size(), 1u);
  EXPECT_EQ(b->payloads[0].session_id, kS1);
  auto [free, held] = probe->free_and_held();
  EXPECT_GT(held, 0);
  EXPECT_EQ(free, 0) << "the orphan buffer was touched without the state lock";
  EXPECT_EQ(e->state.lock()->member_id, other) << "the other member's state is not wiped";
}

TEST_F(SignOut, AStateOfAnotherMemberIsLeftAlone) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(other);
  e->state.lock()->pending_sync = {request(kS1, 600)};
  auto before = e->state.copy();
  await(sync::sign_out_member(e, member, at("2026-01-05T09:20:00Z")));
  EXPECT_EQ(e->state.copy(), before);
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_FALSE(logged("sign out: member state wiped"));
  EXPECT_NE(read("engine-state.json").find(other), std::string::npos);
}

TEST_F(SignOut, FinishingASessionWithoutAWorkerSignsOutHere) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-a"));
  state_of(member);
  {
    auto st = e->state.lock();
    st->session_id = kS2;
    st->session_started_at = at("2026-01-05T09:00:00Z");
    st->session_active_seconds = 900;
  }
  { auto rx = std::move(*e->sync_rx.lock()); }  // the worker is gone
  await(counting::finish_member_session(e));
  auto posts = service.requests("POST", kSync);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body)->find("session_id")->as_string(), kS2);
  EXPECT_EQ(e->state.lock()->member_id, std::nullopt);
}

TEST_F(SignOut, ClearingTheStatusStartsANewSignIn) {
  *e->connection.lock() = engine::ConnectionState{engine::Online{}};
  e->backoff.lock()->attempt = 4;
  e->status.lock()->rules = engine::StatusRules{};
  const auto generation = e->retry_generation.load();
  sync::clear_member_status(*e);
  EXPECT_FALSE(e->status.lock()->rules);
  EXPECT_EQ(e->status.lock()->sign_in_generation, 1u);
  EXPECT_EQ(e->backoff.lock()->attempt, 0u);
  EXPECT_EQ(e->retry_generation.load(), generation + 1);
  EXPECT_EQ(*e->connection.lock(), std::nullopt);
}

}  // namespace
