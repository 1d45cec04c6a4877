#include "counting/capture_events.h"
#include "tick_driver_fixture.h"

namespace vesk::ticktest {
namespace {

using engine::PauseReason;
using std::chrono::minutes;

TEST_F(TickDriverTest, CountsTheMinuteAndSavesIt) {
  tick();
  engine::TrackingState s = saved();
  EXPECT_EQ(s.today_active_seconds, 60u);
  EXPECT_EQ(s.last_tick_at, at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(s.last_app, kEditor);
  EXPECT_EQ(capture->sample_calls(), 1u);
  EXPECT_EQ(store.reads(), 1u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(TickDriverTest, DroppedWhenTheSignInChangesMidTick) {
  struct Case {
    const char* name;
    std::function<void(engine::Engine&)> change;
  } cases[] = {
      {"a new sign-in generation", [](engine::Engine& e) { ++e.status.lock()->sign_in_generation; }},
      {"another member", [](engine::Engine& e) { e.state.lock()->member_id = "m-2"; }},
  };
  std::size_t n = 0;
  for (const auto& k : cases) {
    engine::TrackingState before = engine->state.copy();
    auto s = stamp();
    store.on_read([&] { k.change(*engine); });
    await(counting::run_tick(engine, s));
    auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "tick: dropped (the sign-in changed)"), static_cast<long>(++n))
        << k.name;
    engine::TrackingState after = engine->state.copy();
    after.member_id = before.member_id;
    EXPECT_EQ(after, before) << k.name << ": nothing accounted";
    EXPECT_FALSE(state_saved()) << k.name << ": nothing saved";
    sign_in();
  }
}

TEST_F(TickDriverTest, AnEarlierSignInsTickEndsQuietly) {
  auto old = stamp();
  ++engine->status.lock()->sign_in_generation;
  await(counting::run_tick(engine, old));
  EXPECT_EQ(capture->sample_calls(), 0u);
  EXPECT_EQ(store.reads(), 0u);
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(state_saved());

  engine->session_live = false;
  tick();
  EXPECT_EQ(capture->sample_calls(), 0u);
}

// The pause arrives while the tick waits for the token: the minute is accounted with the
// fresh status and the empty sample, so the session closes instead of counting on.
TEST_F(TickDriverTest, TeamPauseStartingMidTickClosesTheSession) {
  tick();
  clock->advance(60s);
  store.on_read([&] { engine->status.lock()->rules->trackingPaused = true; });
  tick();
  engine::TrackingState s = saved();
  EXPECT_EQ(s.last_pause_reason, PauseReason::team_paused);
  EXPECT_EQ(s.today_active_seconds, 60u);
  EXPECT_FALSE(s.session_id);
  ASSERT_EQ(sent(), std::vector<std::string>{"Finalize"});
  EXPECT_EQ(finalized[0].active_seconds, 60u);
  EXPECT_EQ(finalized[0].ended_at, at("2025-03-04T10:00:00Z"));
  EXPECT_EQ(engine->payloads_in_flight.load(), 1u);
  EXPECT_EQ(s.unsent_payloads.size(), 1u);

  // While the pause holds, the capture is not even asked.
  std::size_t calls = capture->sample_calls();
  clock->advance(60s);
  tick();
  EXPECT_EQ(capture->sample_calls(), calls);
}

TEST_F(TickDriverTest, ClosedChannelGivesTheInFlightCountBack) {
  tick();
  rx.reset();
  clock->advance(60s);
  engine->status.lock()->rules->trackingPaused = true;
  tick();
  EXPECT_EQ(engine->payloads_in_flight.load(), 0u);
  EXPECT_EQ(saved().unsent_payloads.size(), 1u) << "kept for the next run";
}

TEST_F(TickDriverTest, WithoutATokenNothingIsAccountedButTheStateIsSaved) {
  for (bool store_down : {false, true}) {
    if (store_down)
      store.unavailable = true;
    else
      (void)store.remove(auth::keychain_service, "m-1");
    fs::remove(dir_ / "engine-state.json");
    tick();
    EXPECT_TRUE(state_saved());
    EXPECT_EQ(saved().last_tick_at, std::nullopt);
    EXPECT_EQ(saved().today_active_seconds, 0u);
  }
}

TEST_F(TickDriverTest, ExpiredTokenEndsTheSession) {
  (void)store.store(auth::keychain_service, "m-1", token_with_exp(to_unix_millis(at("2025-03-04T09:59:59Z"))));
  tick();
  EXPECT_TRUE(saved().token_expired);
  EXPECT_EQ(saved().last_pause_reason, PauseReason::token_expired);
  EXPECT_FALSE(engine->session_live.load());
  EXPECT_EQ(app->payloads_of("connection-changed"), std::vector<std::string>{"\"signedOut\""});
  auto conn = engine->connection.copy();
  ASSERT_TRUE(conn);
  EXPECT_EQ(std::get<engine::SignedOut>(*conn).message, "token expired");

  // A token that expires later counts normally.
  engine->state.lock()->token_expired = false;
  engine->session_live = true;
  (void)store.store(auth::keychain_service, "m-1", token_with_exp(to_unix_millis(at("2025-03-04T11:00:00Z"))));
  clock->advance(60s);
  tick();
  EXPECT_EQ(saved().today_active_seconds, 60u);
}

TEST_F(TickDriverTest, WithoutAStatusTheTickAsksTheService) {
  engine->status.lock()->rules.reset();
  service.on("GET", synctest::kConsent, synctest::consent_reply());
  service.on("GET", synctest::kStatus,
             synctest::status_reply([](nlohmann::ordered_json& d) { d["scheduleMode"] = "manual"; }));
  tick();
  EXPECT_EQ(service.requests("GET", synctest::kStatus).size(), 1u);
  EXPECT_EQ(service.requests("GET", synctest::kStatus)[0].header("Authorization"), "Bearer plain-token");
  EXPECT_TRUE(engine->status.lock()->rules) << "the status was applied";
  EXPECT_EQ(saved().last_active_tick_at, std::nullopt) << "the minute itself is not counted";
}

class BrowserTickTest : public TickDriverTest {
 protected:
  void SetUp() override {
    TickDriverTest::SetUp();
    capture->set_default_sample(typing(kChrome));
    engine::AppSettings on;
    on.browserExplainerAcknowledged = true;
    *engine->settings.lock() = on;
  }
};

TEST_F(BrowserTickTest, TabBecomesThePage) {
  capture->push_browser_read(capture::BrowserTab{"https://WWW.Docs.Example.com/a", "Plan", capture::PrivateFlag::no});
  engine->automation_denied = true;
  tick();
  engine::TrackingState s = saved();
  EXPECT_EQ(s.last_domain, "docs.example.com");
  EXPECT_EQ(s.last_page_title, "Plan");
  EXPECT_FALSE(engine->automation_denied.load());
  ASSERT_EQ(capture->browser_reads().size(), 1u);
  EXPECT_EQ(capture->browser_reads()[0], kChrome);
}

TEST_F(BrowserTickTest, RefusedAutomationIsRemembered) {
  capture->push_browser_read(capture::NotPermitted{});
  tick();
  EXPECT_TRUE(engine->automation_denied.load());
  EXPECT_TRUE(engine::build_engine_view(*engine).browserDetailOff);
  EXPECT_EQ(saved().last_domain, std::nullopt);
  EXPECT_EQ(saved().today_active_seconds, 60u);
}

TEST_F(BrowserTickTest, PrivateTabsFollowTheSetting) {
  capture->set_default_read(capture::BrowserTab{"https://bank.example/", std::nullopt, capture::PrivateFlag::yes});
  tick();
  EXPECT_EQ(saved().last_domain, std::nullopt);
  engine->settings.lock()->includePrivateWindows = true;
  clock->advance(60s);
  tick();
  EXPECT_EQ(saved().last_domain, "bank.example");
}

TEST_F(BrowserTickTest, NoReadWhenNotAllowed) {
  struct Case {
    const char* name;
    std::function<void(TickDriverTest&)> set;
  } cases[] = {
      {"explainer not acknowledged",
       [](TickDriverTest& t) { t.engine->settings.lock()->browserExplainerAcknowledged = false; }},
      {"no consent", [](TickDriverTest& t) { t.engine->status.lock()->rules->consent_ok = false; }},
      {"outside the counting window",
       [](TickDriverTest& t) { t.engine->state.lock()->manual_work_day_active = false; }},
      {"on a break", [](TickDriverTest& t) { t.engine->state.lock()->break_active = true; }},
      {"screen locked",
       [](TickDriverTest& t) {
         auto s = typing(kChrome);
         s.screen_locked = true;
         t.capture->set_default_sample(s);
       }},
      {"not a browser", [](TickDriverTest& t) { t.capture->set_default_sample(typing(kEditor)); }},
  };
  for (const auto& k : cases) {
    k.set(*this);
    tick();
    EXPECT_TRUE(capture->browser_reads().empty()) << k.name;
    sign_in();
    capture->set_default_sample(typing(kChrome));
    engine->settings.lock()->browserExplainerAcknowledged = true;
    engine->state.lock()->break_active = false;
  }
}

TEST_F(TickDriverTest, NothingIsSampledWhileAwaitingTheStartOrAnotherClientCounts) {
  for (bool awaiting : {true, false}) {
    {
      auto st = engine->state.lock();
      st->awaiting_start = awaiting;
      st->other_app_counts = !awaiting;
    }
    tick();
    EXPECT_EQ(capture->sample_calls(), 0u);
    EXPECT_EQ(store.reads(), 1u + (awaiting ? 0u : 1u)) << "the token is still read";
  }
}

// --- The timer ---

TEST(TickDeadline, GridAndSkippedTicks) {
  MonoTime t0{std::chrono::hours(5)};
  struct Case {
    std::chrono::milliseconds fired_after;
    std::chrono::seconds next;
  } cases[] = {
      {0ms, 60s},        {4ms, 60s},  // a few ms late is on time
      {30'000ms, 60s},                // late: the grid goes on
      {60'000ms, 120s},               // a whole period late: that tick is skipped
      {150'000ms, 180s},
  };
  for (const auto& k : cases)
    EXPECT_EQ(counting::next_tick_deadline(t0, t0 + k.fired_after) - t0, k.next) << k.fired_after.count();
}

TEST_F(TickDriverTest, LoopTicksAtOnceThenEveryMinute) {
  rt::spawn(synctest::test_runtime().executor(), counting::tick_loop(engine));
  auto ticks_reach = [&](std::size_t n) {
    return eventually([&] { return capture->sample_calls() >= n; }) && clock->wait_for_sleepers(1);
  };
  ASSERT_TRUE(ticks_reach(1));
  clock->advance(59s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(capture->sample_calls(), 1u);
  clock->advance(1s);
  ASSERT_TRUE(ticks_reach(2));
  // Three and a half minutes pass at once (a stalled run time): one late tick, no
  // catching up, then the original grid.
  clock->advance(210s);
  ASSERT_TRUE(ticks_reach(3));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(capture->sample_calls(), 3u);
  clock->advance(29s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(capture->sample_calls(), 3u);
  clock->advance(1s);
  ASSERT_TRUE(ticks_reach(4));
  EXPECT_EQ(saved().today_active_seconds, 4u * 60u);
}

// --- System events ---

TEST_F(TickDriverTest, FocusRule) {
  struct Case {
    capture::SystemEvent event;
    std::optional<PauseReason> before, after;
  } cases[] = {
      {capture::ScreenUnlocked{}, PauseReason::idle, std::nullopt},
      {capture::ScreenUnlocked{}, PauseReason::break_, PauseReason::break_},
      {capture::AppActivated{kEditor}, PauseReason::unfocused, std::nullopt},
      {capture::AppActivated{kEditor}, PauseReason::outside_shift, PauseReason::outside_shift},
      {capture::AppActivated{kEditor}, std::nullopt, std::nullopt},
  };
  auto ex = synctest::test_runtime().executor();
  for (const auto& k : cases) {
    engine->state.lock()->last_pause_reason = k.before;
    (void)engine->changed.try_wait();
    counting::on_capture_event(engine, ex, k.event);
    EXPECT_EQ(engine->state.lock()->last_pause_reason, k.after) << capture::system_event_name(k.event);
    EXPECT_EQ(engine->changed.try_wait(), k.before != k.after) << capture::system_event_name(k.event);
  }
}

TEST_F(TickDriverTest, LockAndUnlock) {
  auto handler = counting::capture_event_handler(engine, synctest::test_runtime().executor());
  handler(capture::ScreenLocked{});
  EXPECT_TRUE(engine->screen_locked.load());
  EXPECT_FALSE(engine->moment.copy());
  clock->advance(600s);
  handler(capture::ScreenUnlocked{});
  EXPECT_FALSE(engine->screen_locked.load());
  EXPECT_EQ(engine->moment.copy(), clock->wall_now());
  EXPECT_TRUE(engine->moment_changed.try_wait());
}

TEST_F(TickDriverTest, SleepThenWakeRunsOneForcedStatusStepAndOneTick) {
  service.on("GET", synctest::kConsent, synctest::consent_reply());
  service.on("GET", synctest::kStatus,
             synctest::status_reply([](nlohmann::ordered_json& d) { d["scheduleMode"] = "manual"; }));
  auto handler = counting::capture_event_handler(engine, synctest::test_runtime().executor());
  engine::TrackingState before = engine->state.copy();
  handler(capture::WillSleep{});
  EXPECT_EQ(engine->state.copy(), before);
  EXPECT_FALSE(engine->moment.copy());

  handler(capture::DidWake{});
  EXPECT_EQ(engine->moment.copy(), clock->wall_now());
  ASSERT_TRUE(eventually([&] { return state_saved() && saved().last_tick_at.has_value(); }));
  EXPECT_EQ(service.requests("GET", synctest::kStatus).size(), 1u);
  EXPECT_EQ(service.requests("GET", synctest::kConsent).size(), 1u);
  EXPECT_EQ(capture->sample_calls(), 1u);
}

TEST_F(TickDriverTest, WakeWhileNotLiveOnlyRecordsTheMoment) {
  engine->session_live = false;
  auto handler = counting::capture_event_handler(engine, synctest::test_runtime().executor());
  handler(capture::DidWake{});
  EXPECT_EQ(engine->moment.copy(), clock->wall_now());
  await(counting::tick_now_task(engine));  // the same task the wake spawned, run to its end
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(capture->sample_calls(), 0u);
}

}  // namespace
}  // namespace vesk::ticktest
