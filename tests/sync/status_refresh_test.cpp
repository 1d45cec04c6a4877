// The status refresh against the loopback fake service, in virtual time: the gates counted
// as requests, the backoff with its retry task and log lines, the 401 path, the apply
// rules, the connection state and the token swap.
#include "sync/status_refresh.h"
#include "sync/polling.h"
#include "sync/worker_fixture.h"

#include "engine/session.h"
#include "support/fake_secret_store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace vesk;
using namespace vesk::synctest;
using engine::PauseReason;

namespace {

class StatusRefresh : public SyncFrame {
 protected:
  void SetUp() override {
    SyncFrame::SetUp();
    if (IsSkipped()) return;
    e = make_engine();
    sign_in(*e);
    service.on("GET", kConsent, consent_reply());
    service.on("GET", kStatus, status_reply());
  }

  sync::MaybeConnection step(bool forced) { return await(sync::status_step(e, forced)); }

  // The payloads the apply sent to the sync channel.
  std::vector<engine::SessionPayload> sent_payloads() {
    if (!rx) rx = std::move(*e->sync_rx.lock());
    std::vector<engine::SessionPayload> out;
    while (auto m = rx->try_recv())
      if (auto* f = std::get_if<engine::Finalize>(&*m)) out.push_back(f->payload);
    return out;
  }

  void open_session(std::uint64_t active = 600) {
    auto st = e->state.lock();
    st->session_id = "00000007-0000-4000-8000-000000000000";
    st->session_started_at = at("2026-01-05T09:00:00Z");
    st->session_active_seconds = active;
    st->active_seconds_delta = active;
    st->last_active_tick_at = at("2026-01-05T09:10:00Z");
  }

  std::shared_ptr<engine::Engine> e;
  std::optional<engine::SyncReceiver> rx;
};

TEST_F(StatusRefresh, TwoForcedRefreshesWithinFiveSecondsFetchOnce) {
  EXPECT_EQ(step(true), engine::ConnectionState{engine::Online{}});
  clock->advance(4s);
  EXPECT_EQ(step(true), engine::ConnectionState{engine::Online{}});
  EXPECT_EQ(count("GET", kConsent), 1u);
  EXPECT_EQ(count("GET", kStatus), 1u);
  clock->advance(1s);
  step(true);
  EXPECT_EQ(count("GET", kStatus), 2u);
  EXPECT_EQ(count("GET", kConsent), 2u);
  // Online twice is one change of kind.
  EXPECT_EQ(app->payloads_of("connection-changed"), (std::vector<std::string>{"\"online\""}));
  auto bearer = service.requests("GET", kStatus).front().header("Authorization");
  EXPECT_EQ(bearer, "Bearer token-1");
}

TEST_F(StatusRefresh, AfterA429NothingIsFetchedForAMinute) {
  service.on("GET", kStatus, test::json_reply(R"({"error":"slow down"})", 429));
  auto first = step(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (engine::ConnectionState{engine::Unreachable{"rate limited, try again shortly", true}}));
  EXPECT_TRUE(logged("status: unreachable (rate limited, try again shortly); next try in 60s"));
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the planned retry

  clock->advance(30s);
  EXPECT_EQ(step(true), first);          // the cached result, no request
  EXPECT_EQ(step(false), std::nullopt);  // a retry is pending
  clock->advance(29s);
  EXPECT_EQ(step(true), first);
  EXPECT_EQ(count("GET", kStatus), 1u);

  // At 60 s the retry task runs its unforced step.
  clock->advance(1s);
  EXPECT_TRUE(eventually([&] { return count("GET", kStatus) == 2; }));
  EXPECT_EQ(app->payloads_of("connection-changed"), (std::vector<std::string>{"\"unreachable\""}));
}

TEST_F(StatusRefresh, RetriesBackOffFromThirtySecondsToFifteenMinutes) {
  service.on("GET", kStatus, test::json_reply(R"({"error":"down"})", 503));
  EXPECT_TRUE(step(false));
  std::vector<long> planned;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(clock->wait_for_sleepers(1)) << i;
    planned.push_back(std::chrono::floor<std::chrono::seconds>(*clock->next_deadline() - clock->mono_now()).count());
    ASSERT_TRUE(clock->advance_to_next());
    ASSERT_TRUE(eventually([&] { return count("GET", kStatus) == std::size_t(i) + 2; })) << i;
  }
  EXPECT_EQ(planned, (std::vector<long>{30, 60, 120, 240, 480, 900, 900}));
  std::vector<std::string> tries;
  for (const auto& l : lines())
    if (l.rfind("status: unreachable (", 0) == 0) tries.push_back(l.substr(l.rfind(';')));
  ASSERT_GE(tries.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(tries.begin(), tries.begin() + 7),
      (std::vector<std::string>{"; next try in 30s", "; next try in 60s", "; next try in 120s", "; next try in 240s",
                                "; next try in 480s", "; next try in 900s", "; next try in 900s"}));
  EXPECT_EQ(count("GET", kConsent), count("GET", kStatus));
}

TEST_F(StatusRefresh, ASuccessCancelsThePlannedRetry) {
  service.on("GET", kStatus, std::vector<test::FakeReply>{test::json_reply("{}", 500), status_reply()});
  step(false);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(6s);
  EXPECT_EQ(step(true), engine::ConnectionState{engine::Online{}});
  EXPECT_EQ(e->backoff.lock()->attempt, 0u);
  clock->advance(30s);  // the old retry wakes and finds its generation gone
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("GET", kStatus), 2u);
}

TEST_F(StatusRefresh, AForcedFailureWithARetryPlannedPlansNothing) {
  service.on("GET", kStatus, test::json_reply("{}", 500));
  step(false);
  const auto next = e->backoff.lock()->next_try;
  clock->advance(6s);
  step(true);
  EXPECT_EQ(e->backoff.lock()->next_try, next);
  EXPECT_EQ(e->backoff.lock()->attempt, 1u);
  auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().ends_with("; retry already planned")) << all.back();
}

TEST_F(StatusRefresh, A401EndsTheSessionAndReportsSignedOutOnce) {
  service.on("GET", kStatus, test::json_reply(R"({"error":"token revoked"})", 401));
  EXPECT_EQ(step(true), engine::ConnectionState{engine::SignedOut{"token revoked"}});
  {
    auto st = e->state.lock();
    EXPECT_TRUE(st->token_expired);
    EXPECT_EQ(st->last_pause_reason, PauseReason::token_expired);
  }
  EXPECT_FALSE(e->session_live);
  EXPECT_NE(read("engine-state.json").find("\"token_expired\": true"), std::string::npos);
  EXPECT_EQ(e->backoff.lock()->attempt, 0u);
  clock->advance(10s);
  step(true);
  EXPECT_EQ(count("GET", kStatus), 2u);
  EXPECT_EQ(app->payloads_of("connection-changed"), (std::vector<std::string>{"\"signedOut\""}));
  // No retry is planned and, with the session ended, the timers do nothing.
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_F(StatusRefresh, AnUnforcedRefreshWaitsThirtySecondsAfterAnAppliedStatus) {
  step(true);
  clock->advance(20s);
  EXPECT_EQ(step(false), std::nullopt);
  EXPECT_EQ(count("GET", kStatus), 1u);
  clock->advance(20s);
  EXPECT_TRUE(step(false));
  EXPECT_EQ(count("GET", kStatus), 2u);
}

TEST_F(StatusRefresh, NoMemberOrAnOldStampFetchesNothing) {
  auto old = sync::snapshot_sign_in(*e);
  {
    auto st = e->state.lock();
    auto ms = e->status.lock();
    sync::reset_member_status(*ms);
  }
  EXPECT_EQ(await(sync::refresh_status(e, old, true)), std::nullopt);
  e->state.lock()->member_id.reset();
  EXPECT_EQ(step(true), std::nullopt);
  EXPECT_EQ(count("GET", kStatus), 0u);
}

TEST_F(StatusRefresh, NoTokenFetchesNothingAndKeepsTheConnection) {
  ASSERT_TRUE(auth::keychain_remove_token(platform::system_secret_store(), member));
  EXPECT_EQ(step(true), std::nullopt);
  EXPECT_EQ(count("GET", kStatus), 0u);
  EXPECT_TRUE(app->payloads_of("connection-changed").empty());
}

TEST_F(StatusRefresh, AppliedStatusFillsTheMemberStatus) {
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["syncIntervalMinutes"] = 1;
               d["statusRefreshMinutes"] = 30;
               d["availableProjects"] = nlohmann::ordered_json::array();
             }));
  step(true);
  auto ms = e->status.copy();
  ASSERT_TRUE(ms.rules);
  EXPECT_EQ(ms.rules->zone, "Europe/Berlin");
  EXPECT_EQ(ms.memberName, "Ada Lovelace");
  EXPECT_EQ(ms.todayActiveSeconds, 5400u);
  EXPECT_EQ(ms.sync_interval, 60s);
  EXPECT_EQ(ms.status_refresh_interval, 1800s);
  EXPECT_EQ(ms.minimum_version, "0.9.0");
  EXPECT_EQ(ms.onePerson, false);
  EXPECT_EQ(ms.projects, (std::vector<engine::ProjectChoice>{{"p-1", "Onboarding"}, {"p-3", "Quarterly review"}}));
  EXPECT_EQ(ms.last_fetch_at, clock->mono_now());
  EXPECT_TRUE(ms.rules->consent_ok);
}

TEST_F(StatusRefresh, FractionalIntervalMinutesKeepTheirFraction) {
  // Both values are exact in binary: 150.9375 s and 300.9375 s.
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["syncIntervalMinutes"] = 2.515625;
               d["statusRefreshMinutes"] = 5.015625;
             }));
  step(true);
  auto intervals = sync::read_poll_intervals(*e);
  EXPECT_EQ(intervals.sync_interval, 150s + 937500us);
  EXPECT_EQ(intervals.status_refresh_interval, 300s + 937500us);
}

TEST_F(StatusRefresh, ConsentFollowsTheLastKnownAnswer) {
  // The first fetch after a reset without a consent answer: the version decides.
  service.on("GET", kConsent, test::json_reply("{}", 500));
  step(true);
  EXPECT_TRUE(e->status.lock()->rules->consent_ok);
  EXPECT_EQ(e->status.lock()->consentCurrent, std::nullopt);

  service.on("GET", kConsent, consent_reply(false));
  clock->advance(6s);
  step(true);
  EXPECT_FALSE(e->status.lock()->rules->consent_ok);

  // The consent request fails again: the held "not current" stays in force.
  service.on("GET", kConsent, test::json_reply("{}", 500));
  clock->advance(6s);
  step(true);
  EXPECT_FALSE(e->status.lock()->rules->consent_ok);

  service.on("GET", kConsent, consent_reply(true));
  service.on("GET", kStatus, status_reply([](auto& d) { d["consentVersion"] = "3.0.9"; }));
  clock->advance(6s);
  step(true);
  EXPECT_FALSE(e->status.lock()->rules->consent_ok);
}

TEST_F(StatusRefresh, ATeamPauseClosesTheSessionAndTheNextStatusResumes) {
  open_session();
  *e->since.lock() = at("2026-01-05T09:00:00Z");
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["trackingPaused"] = {{"since", nullptr}, {"until", nullptr}};
             }));
  step(true);
  auto payloads = sent_payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].active_seconds, 600u);
  EXPECT_EQ(payloads[0].ended_at, at("2026-01-05T09:10:00Z"));
  EXPECT_EQ(e->payloads_in_flight, 1u);
  EXPECT_FALSE(*e->since.lock());
  {
    auto st = e->state.lock();
    EXPECT_EQ(st->last_pause_reason, PauseReason::team_paused);
    EXPECT_FALSE(st->session_id);
    EXPECT_EQ(st->unsent_payloads, payloads);  // durable until the worker handles it
  }
  EXPECT_NE(read("engine-state.json").find("\"unsent_payloads\""), std::string::npos);

  service.on("GET", kStatus, status_reply());
  clock->advance(6s);
  step(true);
  auto st = e->state.lock();
  EXPECT_EQ(st->last_pause_reason, std::nullopt);
  EXPECT_EQ(st->resumed_at, clock->wall_now());
}

TEST_F(StatusRefresh, AnotherClientCounting) {
  open_session();
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["countsOnItsOwn"] = false;
               d["trackingMode"] = "extension_only";
             }));
  step(true);
  EXPECT_EQ(sent_payloads().size(), 1u);
  {
    auto st = e->state.lock();
    EXPECT_TRUE(st->other_app_counts);
    EXPECT_EQ(st->last_pause_reason, PauseReason::other_app_counts);
  }
  service.on("GET", kStatus, status_reply());
  clock->advance(6s);
  step(true);
  auto st = e->state.lock();
  EXPECT_FALSE(st->other_app_counts);
  EXPECT_EQ(st->last_pause_reason, std::nullopt);
}

TEST_F(StatusRefresh, TheAutomaticStartMarksTheMemberStarted) {
  {
    auto st = e->state.lock();
    st->awaiting_start = true;
    st->last_pause_reason = PauseReason::awaiting_start;
  }
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["scheduleMode"] = "manual";
               d["dayStartMode"] = "auto";
             }));
  step(true);
  {
    auto st = e->state.lock();
    EXPECT_FALSE(st->awaiting_start);
    EXPECT_EQ(st->last_pause_reason, PauseReason::manual_not_started);
    EXPECT_EQ(st->resumed_at, clock->wall_now());
  }
  EXPECT_TRUE(e->start_book.lock()->members.at(member).started);
  EXPECT_NE(read("start-day.json").find(member), std::string::npos);
}

TEST_F(StatusRefresh, ADayEndedElsewhereEndsTheManualDay) {
  open_session();
  {
    auto st = e->state.lock();
    st->manual_work_day_active = true;
    st->work_day_started_at = at("2026-01-05T08:00:00Z");
  }
  *e->since.lock() = at("2026-01-05T08:00:00Z");
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["scheduleMode"] = "manual";
               d["dayEndedByMemberOn"] = "2026-01-05";
             }));
  step(true);
  auto st = e->state.copy();
  EXPECT_FALSE(st.manual_work_day_active);
  EXPECT_TRUE(st.day_ended_elsewhere);
  EXPECT_EQ(st.work_day_ended_on, *parse_date("2026-01-05"));
  EXPECT_EQ(st.last_pause_reason, PauseReason::manual_not_started);
  EXPECT_EQ(sent_payloads().size(), 1u);
  EXPECT_FALSE(*e->since.lock());
}

TEST_F(StatusRefresh, APendingEndOutranksTheServicesDayEndedDate) {
  {
    auto st = e->state.lock();
    st->manual_work_day_active = true;
    st->work_day_started_at = at("2026-01-05T08:00:00Z");
    st->pending_day_action = engine::PendingDayAction{api::DayAction::start_again, at("2026-01-05T09:00:00Z"),
                                                      *parse_date("2026-01-05"), "Europe/Berlin"};
  }
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["scheduleMode"] = "manual";
               d["dayEndedByMemberOn"] = "2026-01-05";
             }));
  step(true);
  EXPECT_EQ(e->status.lock()->rules->dayEndedByMemberOn, std::nullopt);
  EXPECT_TRUE(e->state.lock()->manual_work_day_active);
}

TEST_F(StatusRefresh, AnEndPostedAfterTheFetchStartedOutranksTheFetchedDayEndedDate) {
  {
    auto st = e->state.lock();
    st->manual_work_day_active = true;
    st->work_day_started_at = at("2026-01-05T08:00:00Z");
  }
  step(true);  // rules in memory
  ASSERT_TRUE(e->status.lock()->rules);
  // The service read its record before the end arrived: no day-ended date in it.
  auto reply = status_reply([](auto& d) {
    d["scheduleMode"] = "manual";
    d["dayEndedByMemberOn"] = nullptr;
  });
  reply.delay = std::chrono::milliseconds(300);
  service.on("GET", kStatus, reply);
  service.clear_requests();
  clock->advance(std::chrono::seconds(10));  // past the gate of forced refreshes
  std::thread poster([&] {
    // Once the fetch is under way, the end of the day is posted and answered.
    for (int i = 0; i < 3000 && service.requests("GET", kStatus).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock->advance(std::chrono::seconds(1));
    auto st = e->state.lock();
    st->manual_work_day_active = false;
    st->work_day_ended_on = *parse_date("2026-01-05");
    auto ms = e->status.lock();
    ms->day_action_posted_at = clock->mono_now();
    ms->rules->dayEndedByMemberOn = *parse_date("2026-01-05");
  });
  step(true);
  poster.join();
  ASSERT_EQ(service.requests("GET", kStatus).size(), 1u);
  EXPECT_EQ(e->status.lock()->rules->dayEndedByMemberOn, *parse_date("2026-01-05"));
  auto st = e->state.copy();
  EXPECT_FALSE(st.manual_work_day_active);
  EXPECT_FALSE(st.day_ended_elsewhere) << "the member ended it here";

  // The next fetch starts after the post: its record is used again.
  service.on("GET", kStatus, status_reply([](auto& d) {
               d["scheduleMode"] = "manual";
               d["dayEndedByMemberOn"] = nullptr;
             }));
  clock->advance(std::chrono::seconds(10));
  step(true);
  EXPECT_EQ(e->status.lock()->rules->dayEndedByMemberOn, std::nullopt);
}

TEST_F(StatusRefresh, AFreshTokenReplacesTheStoredOne) {
  service.on("GET", kStatus, status_reply([](auto& d) { d["freshToken"] = "token-2"; }));
  step(true);
  EXPECT_EQ(auth::keychain_read_token(platform::system_secret_store(), member).value(),
            std::optional<std::string>("token-2"));
}

TEST_F(StatusRefresh, AProjectNoLongerOfferedClosesTheSession) {
  open_session();
  e->state.lock()->current_project = "p-2";
  service.on("GET", kStatus, status_reply([](auto& d) { d["availableProjects"] = nlohmann::ordered_json::array(); }));
  step(true);
  auto payloads = sent_payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].current_project, "p-2");
  EXPECT_EQ(e->state.lock()->current_project, std::nullopt);
}

// --- The connection state ---

TEST_F(StatusRefresh, ConnectionChangedOnlyOnAChangeOfKind) {
  auto stamp = sync::snapshot_sign_in(*e);
  sync::set_connection_state(*e, stamp, engine::Unreachable{"network error: refused", false});
  sync::set_connection_state(*e, stamp, engine::Unreachable{"server error", false});
  EXPECT_EQ(std::get<engine::Unreachable>(**e->connection.lock()).reason, "server error");
  sync::set_connection_state(*e, stamp, engine::SignedOut{"gone"});
  sync::set_connection_state(*e, stamp, engine::Online{});
  sync::set_connection_state(*e, stamp, engine::Online{});
  EXPECT_EQ(app->payloads_of("connection-changed"),
            (std::vector<std::string>{"\"unreachable\"", "\"signedOut\"", "\"online\""}));

  // A new session reports its first state even when it is of the same kind.
  {
    auto st = e->state.lock();
    auto ms = e->status.lock();
    sync::reset_member_status(*ms);
  }
  sync::reset_backoff(*e);
  sync::set_connection_state(*e, stamp, engine::Unreachable{"late", false});  // stamped before the reset
  EXPECT_EQ(*e->connection.lock(), std::nullopt);
  sync::set_connection_state(*e, sync::snapshot_sign_in(*e), engine::Online{});
  EXPECT_EQ(app->payloads_of("connection-changed").size(), 4u);
  EXPECT_EQ(app->payloads_of("connection-changed").back(), "\"online\"");
}

// --- The token swap ---

// A store whose writes wait until the test lets them through.
class GatedStore : public vesk::testing::FakeSecretStore {
 public:
  std::expected<void, platform::SecretStoreError> store(std::string_view service, std::string_view account,
                                                        std::string_view secret) override {
    {
      std::unique_lock g(mu);
      entered = true;
      cv.notify_all();
      cv.wait(g, [&] { return open; });
    }
    return FakeSecretStore::store(service, account, secret);
  }
  void wait_entered() {
    std::unique_lock g(mu);
    cv.wait_for(g, 10s, [&] { return entered; });
  }
  void let_through() {
    std::lock_guard g(mu);
    open = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};

TEST_F(StatusRefresh, TheTokenSwapDoesNotHoldTheStateLockAndIsUndoneForAnEndedSignIn) {
  GatedStore gated;
  e->secrets = &gated;
  auto stamp = sync::snapshot_sign_in(*e);
  auto done = std::make_shared<std::promise<void>>();
  auto swapped = done->get_future();
  // However the test ends, the swap is let through and over before the store goes.
  struct LetThrough {
    GatedStore& gate;
    std::future<void>& over;
    ~LetThrough() {
      gate.let_through();
      over.wait_for(10s);
    }
  } let_through_at_end{gated, swapped};
  boost::asio::co_spawn(test_runtime().executor(), sync::swap_fresh_token(e, stamp, "fresh"),
                        [done](std::exception_ptr) { done->set_value(); });
  gated.wait_entered();
  ASSERT_TRUE(gated.entered);

  // While the secret store blocks, the state lock is free: the member signs out.
  auto signed_out = std::async(std::launch::async, [&] {
    auto st = e->state.lock();
    st->member_id.reset();
    auto ms = e->status.lock();
    sync::reset_member_status(*ms);
  });
  ASSERT_EQ(signed_out.wait_for(5s), std::future_status::ready);
  gated.let_through();
  ASSERT_EQ(swapped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(gated.items.count(std::pair<std::string, std::string>("ai.vesk.desktop", member)), 0u);
  e->secrets = &platform::system_secret_store();
}

TEST_F(StatusRefresh, TheTokenSwapStaysForTheSameSignInAndAFailureIsLogged) {
  e->secrets = &store;
  store.items[{"ai.vesk.desktop", member}] = "old";
  await(sync::swap_fresh_token(e, sync::snapshot_sign_in(*e), "fresh"));
  EXPECT_EQ((store.items[{"ai.vesk.desktop", member}]), "fresh");

  store.unavailable = true;
  await(sync::swap_fresh_token(e, sync::snapshot_sign_in(*e), "fresher"));
  auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().starts_with("freshToken swap failed, keeping current token: ")) << all.back();
  EXPECT_EQ(all.back().find("fresher"), std::string::npos);
}

}  // namespace
