#include "engine/tick.h"

#include "auth/token_claims.h"
#include "auth/token_text.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include <cmath>
#include <functional>
#include <limits>

namespace vesk::engine {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::at;
using testing::day;

const AppIdentity kEditor{"com.example.editor", "Editor"};
const AppIdentity kChrome{"com.google.chrome", "Google Chrome"};
const AppIdentity kSelf{"ai.vesk.desktop", "Vesk"};
const AppIdentity kPrompt{"com.apple.securityagent", "SecurityAgent"};
const AppIdentity kLogin{"com.apple.loginwindow", "loginwindow"};

// One tick to account: the state before it and the input it gets. The builder methods
// describe the member's situation; `run` accounts the tick.
struct Scene {
  TrackingState s;
  TickInput in;
  // Counts up, so session ids differ; copied with the scene.
  test::FakeEntropy entropy{test::FakeEntropy::counting};
  std::vector<TickOutput> out;

  // A member typing in an editor during an open manual day, one minute after the last
  // tick, in `zone` at the UTC instant `now`.
  static Scene manual_day(const char* now, std::string zone = "UTC") {
    Scene c;
    c.in.now = at(now);
    c.in.token_present = true;
    StatusRules r;
    r.consent_ok = true;
    r.scheduleMode = api::ScheduleMode::manual;
    r.zone = zone;
    c.in.status = r;
    c.in.sample = typing(kEditor);
    c.s.member_id = "m-1";
    c.s.today_date = local_date(c.in.now, zone);
    c.s.manual_work_day_active = true;
    c.s.work_day_started_at = c.in.now - minutes(30);
    c.s.resumed_at = c.in.now - minutes(30);
    c.s.last_tick_at = c.in.now - minutes(1);
    c.s.last_activity_at = c.in.now - minutes(1);
    return c;
  }

  // The same member on a shift of [start, end] (no manual day).
  static Scene shift_day(const char* now, const char* start, const char* end, std::string zone = "UTC") {
    Scene c = manual_day(now, std::move(zone));
    c.s.manual_work_day_active = false;
    c.s.work_day_started_at.reset();
    c.s.resumed_at.reset();
    c.rules().scheduleMode = api::ScheduleMode::shift;
    c.rules().shift_window = std::pair{at(start), at(end)};
    return c;
  }

  static capture::ActivitySample typing(const AppIdentity& app, double idle = 3) {
    capture::ActivitySample a;
    a.front_app = app;
    a.idle_seconds = idle;
    a.on_console = true;
    return a;
  }

  StatusRules& rules() { return *in.status; }
  Scene& idle(double secs) {
    in.sample.idle_seconds = secs;
    return *this;
  }
  Scene& front(std::optional<AppIdentity> app) {
    in.sample.front_app = std::move(app);
    return *this;
  }
  // An open session that has counted `active` and `idle` seconds so far.
  Scene& session(std::uint64_t active, std::uint64_t idle = 0, const char* started = nullptr) {
    s.session_id = "00000000-0000-4000-8000-00000000000a";
    s.session_started_at = started ? at(started) : in.now - minutes(20);
    s.session_active_seconds = s.active_seconds_delta = s.today_active_seconds = active;
    s.session_idle_seconds = s.idle_seconds_delta = s.today_idle_seconds = idle;
    s.last_active_tick_at = in.now - minutes(1);
    return *this;
  }
  Scene& observing(const AppIdentity& app, std::optional<std::string> domain = std::nullopt) {
    s.current_hint =
        OpenObservation{app, ObservationKind::active, in.now - minutes(5), in.now - minutes(1), domain, std::nullopt};
    return *this;
  }

  std::vector<TickOutput>& run() {
    out = account_tick(s, in, entropy);
    return out;
  }
  // Runs ticks one minute apart, the sample unchanged.
  void run_minutes(int n) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) in.now += minutes(1);
      run();
    }
  }
};

std::vector<SessionPayload> sends(const std::vector<TickOutput>& out) {
  std::vector<SessionPayload> p;
  for (const auto& o : out)
    if (auto* s = std::get_if<Send>(&o)) p.push_back(s->payload);
  return p;
}

std::string kinds(const std::vector<TickOutput>& out) {
  std::string k;
  for (const auto& o : out) {
    if (!k.empty()) k += ",";
    k += std::holds_alternative<TokenExpired>(o) ? "TokenExpired"
         : std::holds_alternative<StatusStep>(o) ? "StatusStep"
                                                 : "Send";
  }
  return k;
}

// ---------------------------------------------------------------------------------------
// Lists and derived tests

TEST(TickLists, ApplicationLists) {
  struct Case {
    std::string_view id;
    bool lock, prompt, self;
  } cases[] = {
      {"com.apple.loginwindow", true, false, false},
      {"com.apple.screensaver.engine", true, false, false},
      {"logonui.exe", true, false, false},
      {"bubbles.scr", true, false, false},
      {".scr", true, false, false},
      {"scr", false, false, false},
      {"com.apple.LoginWindow", false, false, false},  // byte comparison on lower-case ids
      {"com.apple.securityagent", false, true, false},
      {"shellhost.exe", false, true, false},
      {"searchapp.exe", false, true, false},
      {"ai.vesk.desktop", false, false, true},
      {"vesk-desktop.exe", false, false, true},
      {"ai.vesk.desktop.updater", false, false, false},
      {"com.example.editor", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lock_screen_app(c.id), c.lock) << c.id;
    EXPECT_EQ(is_system_prompt_app(c.id), c.prompt) << c.id;
    EXPECT_EQ(is_self_app(c.id), c.self) << c.id;
  }
  EXPECT_TRUE(is_known_browser("com.google.chrome"));
  EXPECT_FALSE(is_known_browser("com.example.editor"));
}

TEST(TickLists, DashboardDomain) {
  const std::vector<std::string> list{"vesk.ai", "bank.example"};
  struct Case {
    std::string_view domain;
    bool hit;
  } cases[] = {
      {"vesk.ai", true},       {"app.vesk.ai", true}, {"a.b.vesk.ai", true},  {"notvesk.ai", false},
      {"vesk.ai.evil", false}, {"ai", false},         {"bank.example", true}, {"example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dashboard_domain(c.domain, list), c.hit) << c.domain;
  EXPECT_FALSE(is_dashboard_domain("vesk.ai", {}));
}

TEST(TickLists, CountedFrontApp) {
  auto base = Scene::typing(kEditor);
  EXPECT_EQ(counted_front_app(base), kEditor);
  auto locked = base;
  locked.screen_locked = true;
  auto away = base;
  away.on_console = false;
  auto lock_screen = Scene::typing(kLogin);
  auto none = base;
  none.front_app.reset();
  for (const auto& s : {locked, away, lock_screen, none}) EXPECT_FALSE(front_app_counts(s));
  // A system prompt still counts as a front app; only the minute's app drops it.
  EXPECT_TRUE(front_app_counts(Scene::typing(kPrompt)));
  auto unknown = none;
  unknown.front_app_unknown = true;
  EXPECT_TRUE(front_app_counts(unknown));
  EXPECT_EQ(counted_front_app(unknown), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// BrowserPage

TEST(BrowserPageFromTab, HostRules) {
  struct Case {
    std::string address;
    std::optional<std::string> domain;
  } cases[] = {
      {"https://www.ab/", "www.ab"},
      {"https://WWW.A.B./x", "a.b"},
      {"http://www.example.com:8080/a?b#c", "example.com"},
      {"  https://Docs.Example.COM/path  ", "docs.example.com"},
      {"HTTPS://example.com", "example.com"},
      {"https://user:pw@www.example.org/", "example.org"},
      {"https://example.com../", "example.com"},
      {"https://ex%41mple.com/", "example.com"},
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://192.168.000.1/", "192.168.0.1"},
      {"http://[::1]:3000/", "[::1]"},
      {"https://bücher.de/", "xn--bcher-kva.de"},
      {"https://a b.com/", std::nullopt},
      {"https://256.256.256.256/", std::nullopt},
      {"file:///Users/me/notes.txt", std::nullopt},
      {"about:blank", std::nullopt},
      {"chrome://settings", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"https://", std::nullopt},
      {"https://./", std::nullopt},
      {"https://example.com:99999/", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    capture::BrowserTab tab{c.address, std::string("Title"), capture::PrivateFlag::no};
    auto page = browser_page_from_tab(tab, false);
    if (!c.domain) {
      EXPECT_FALSE(page) << c.address << " gave " << page->domain;
      continue;
    }
    ASSERT_TRUE(page) << c.address;
    EXPECT_EQ(page->domain, *c.domain) << c.address;
  }
}

TEST(BrowserPageFromTab, Ipv6HostsAreWrittenTheBrowsersWay) {
  struct Case {
    std::string host;
    std::string domain;
  } cases[] = {
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::]", "[::]"},
      {"[2001:DB8::0001]", "[2001:db8::1]"},
      {"[2001:0db8:0000:0000:0000:ff00:0042:8329]", "[2001:db8::ff00:42:8329]"},
      // A single zero group stays written out.
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
      {"[1:2:3:4:5:6:7:0]", "[1:2:3:4:5:6:7:0]"},
      {"[0:1:2:3:4:5:6:7]", "[0:1:2:3:4:5:6:7]"},
      // The first of two equally long runs is the one compressed; a longer later run wins.
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[1:0:0:2:0:0:0:4]", "[1:0:0:2::4]"},
      {"[1:2:3:4:5:6:0:0]", "[1:2:3:4:5:6::]"},
      // No dotted IPv4 tail, mapped or not.
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
      {"[::1.2.3.4]", "[::102:304]"},
      {"[64:ff9b::192.0.2.33]", "[64:ff9b::c000:221]"},
  };
  for (const auto& c : cases) {
    for (const std::string& address : {"https://" + c.host + "/", "http://" + c.host + ":8080/a?b"}) {
      capture::BrowserTab tab{address, std::nullopt, capture::PrivateFlag::no};
      auto page = browser_page_from_tab(tab, false);
      ASSERT_TRUE(page) << address;
      EXPECT_EQ(page->domain, c.domain) << address;
    }
  }
  for (const char* bad : {"https://[1:2]/", "https://[::1/", "https://[::g]/", "https://[1:2:3:4:5:6:7:8:9]/"})
    EXPECT_FALSE(browser_page_from_tab(capture::BrowserTab{bad, std::nullopt, capture::PrivateFlag::no}, false)) << bad;
}

TEST(BrowserPageFromTab, PrivateTabsAndTitles) {
  using capture::PrivateFlag;
  capture::BrowserTab tab{"https://example.com/", std::string("  Inbox (3)  "), PrivateFlag::yes};
  EXPECT_FALSE(browser_page_from_tab(tab, false));
  auto with_private = browser_page_from_tab(tab, true);
  ASSERT_TRUE(with_private);
  EXPECT_EQ(with_private->page_title, "Inbox (3)");
  tab.private_ = PrivateFlag::undetermined;  // Safari is never asked: always kept
  EXPECT_TRUE(browser_page_from_tab(tab, false));
  tab.private_ = PrivateFlag::no;
  tab.title = " \u3000 ";
  auto blank = browser_page_from_tab(tab, false);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->page_title, std::nullopt);
  tab.title.reset();
  EXPECT_EQ(browser_page_from_tab(tab, false)->page_title, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// account_tick, step by step

TEST(AccountTick, WithoutATokenNothingMoves) {
  for (bool expired : {false, true}) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.in.token_present = expired;  // no token, or a token already marked expired
    c.s.token_expired = expired;
    TrackingState before = c.s;
    EXPECT_TRUE(c.run().empty());
    EXPECT_EQ(c.s, before) << "expired=" << expired;
  }
}

TEST(AccountTick, NoStatusOrNoConsentAsksForAStatusStep) {
  for (bool consent_missing : {false, true}) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    if (consent_missing)
      c.rules().consent_ok = false;
    else
      c.in.status.reset();
    TrackingState expected = c.s;
    expected.last_tick_at = c.in.now;
    EXPECT_EQ(kinds(c.run()), "StatusStep");
    EXPECT_EQ(std::get<StatusStep>(c.out[0]).forced, false);
    EXPECT_EQ(c.s, expected);
  }
}

TEST(AccountTick, TokenExpiryFromClaims) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.idle_reclaim = IdleReclaim{12, c.in.now - minutes(3)};
  c.observing(kEditor);
  c.in.token_expiry_ms = to_unix_millis(c.in.now);  // not yet passed: still counted
  c.run();
  EXPECT_FALSE(c.s.token_expired);
  EXPECT_EQ(c.s.today_active_seconds, 60u);

  c.in.now += minutes(1);
  c.in.token_expiry_ms = 0;  // "exp" 0 expires at once
  EXPECT_EQ(kinds(c.run()), "TokenExpired");
  EXPECT_TRUE(c.s.token_expired);
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::token_expired);
  EXPECT_FALSE(c.s.idle_reclaim);
  EXPECT_FALSE(c.s.current_hint);
  EXPECT_EQ(c.s.pending_hints.size(), 1u);
  EXPECT_EQ(c.s.today_active_seconds, 60u);

  // Once expired, later ticks leave everything alone.
  TrackingState after = c.s;
  c.in.now += minutes(1);
  c.in.token_expiry_ms.reset();
  EXPECT_TRUE(c.run().empty());
  EXPECT_EQ(c.s, after);
}

TEST(AccountTick, ReadableFractionalExpNeverExpiresLocally) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.in.token_expiry_ms = auth::token_expiry_ms(vesk::testing::b64url(R"({"exp":1.5})") + ".s");
  c.run();
  EXPECT_FALSE(c.s.token_expired);
  EXPECT_EQ(c.s.today_active_seconds, 60u);
}

// Midnight of the member's zone, not of UTC: Tokyo is 9 hours ahead.
TEST(AccountTick, NewLocalDayEastOfUtc) {
  Scene c = Scene::manual_day("2025-03-04T14:59:00Z", "Asia/Tokyo");
  c.s.today_active_seconds = 3600;
  c.run();
  EXPECT_EQ(kinds(c.out), "");  // 23:59 in Tokyo: the same day
  EXPECT_EQ(c.s.today_date, day("2025-03-04"));
  EXPECT_EQ(c.s.today_active_seconds, 3660u);

  c.in.now = at("2025-03-04T15:00:00Z");  // 00:00 on the 5th in Tokyo
  c.s.pending_day_action =
      PendingDayAction{api::DayAction::end, c.in.now - minutes(2), day("2025-03-04"), "Asia/Tokyo"};
  c.s.work_day_ended_on = day("2025-03-04");
  c.s.day_ended_at = c.in.now - minutes(2);
  c.s.day_idle_ended = true;
  c.s.day_started_how = DayStartedHow::again;
  c.s.review_split_at = c.in.now - minutes(40);
  c.s.session_id.reset();
  c.s.session_started_at.reset();
  c.s.today_idle_seconds = 120;
  c.s.today_break_seconds = 60;
  c.run();
  EXPECT_EQ(kinds(c.out), "StatusStep");
  EXPECT_EQ(c.s.today_date, day("2025-03-05"));
  EXPECT_EQ(c.s.today_idle_seconds, 0u);
  EXPECT_EQ(c.s.today_break_seconds, 0u);
  EXPECT_FALSE(c.s.pending_day_action);
  EXPECT_FALSE(c.s.work_day_ended_on);
  EXPECT_FALSE(c.s.day_ended_at);
  EXPECT_FALSE(c.s.day_idle_ended);
  EXPECT_FALSE(c.s.review_split_at);
  // The manual day started yesterday (local) is over, and the manual day does not
  // restart by itself.
  EXPECT_FALSE(c.s.manual_work_day_active);
  EXPECT_FALSE(c.s.work_day_started_at);
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::manual_not_started);
  EXPECT_EQ(c.s.today_active_seconds, 0u);
}

TEST(AccountTick, YesterdaysSessionClosesAtItsLastActiveTick) {
  Scene c = Scene::manual_day("2025-03-05T00:02:00Z");
  c.session(1800, 120, "2025-03-04T22:00:00Z");
  c.s.today_date = day("2025-03-04");
  c.s.last_active_tick_at = at("2025-03-04T23:41:00Z");
  c.observing(kEditor);
  auto& out = c.run();
  EXPECT_EQ(kinds(out), "StatusStep,Send");
  auto p = sends(out).at(0);
  EXPECT_EQ(p.ended_at, at("2025-03-04T23:41:00Z"));
  EXPECT_EQ(p.active_seconds, 1800u);
  EXPECT_EQ(p.idle_seconds, 120u);
  EXPECT_FALSE(c.s.session_id);
  // That tick counts nothing more.
  EXPECT_EQ(c.s.today_active_seconds, 0u);
  EXPECT_EQ(c.s.today_idle_seconds, 0u);
}

TEST(AccountTick, AwaitingStart) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.manual_work_day_active = false;
  c.s.awaiting_start = true;
  c.s.consecutive_idle_minutes = 4;
  c.observing(kEditor);
  c.run();
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::awaiting_start);
  EXPECT_FALSE(c.s.current_hint);
  EXPECT_EQ(c.s.consecutive_idle_minutes, 0u);
  EXPECT_EQ(c.s.today_active_seconds, 0u);
  EXPECT_TRUE(c.s.awaiting_start);

  // A manual day that starts on its own ends the wait at once, and the minute counts.
  c.rules().auto_start = true;
  c.s.start_pressed_unknown_mode = c.in.now - minutes(10);
  c.in.now += minutes(1);
  c.run();
  EXPECT_FALSE(c.s.awaiting_start);
  EXPECT_FALSE(c.s.start_pressed_unknown_mode);
  EXPECT_TRUE(c.s.manual_work_day_active);
  EXPECT_EQ(c.s.day_started_how, DayStartedHow::auto_);
  EXPECT_EQ(c.s.last_pause_reason, std::nullopt);
  EXPECT_EQ(c.s.today_active_seconds, 60u);
}

TEST(AccountTick, AwaitingStartInShiftModeWaitsEvenWithAutoStart) {
  Scene c = Scene::shift_day("2025-03-04T10:00:00Z", "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
  c.s.awaiting_start = true;
  c.rules().auto_start = true;
  c.run();
  EXPECT_TRUE(c.s.awaiting_start);
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::awaiting_start);
}

TEST(AccountTick, TeamPauseClosesTheSessionAndLiftsLater) {
  struct Case {
    const char* name;
    bool counted, on_break;
    std::optional<Instant> end;  // of the payload; none: no payload
  };
  Instant now = at("2025-03-04T10:00:00Z");
  Case cases[] = {
      {"counting", true, false, now - minutes(1)},
      {"on a break", true, true, now},
      {"nothing counted", false, false, std::nullopt},
  };
  for (const auto& k : cases) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    if (k.counted) c.session(600);
    c.observing(kEditor);
    c.s.break_active = k.on_break;
    c.s.idle_reclaim = IdleReclaim{11, now};
    c.s.is_overtime = true;
    c.s.overtime_minutes = 3;
    c.s.is_on_dashboard = true;
    c.rules().trackingPaused = true;
    auto p = sends(c.run());
    ASSERT_EQ(p.size(), k.end ? 1u : 0u) << k.name;
    if (k.end) {
      EXPECT_EQ(p[0].ended_at, *k.end) << k.name;
    }
    EXPECT_EQ(c.s.last_pause_reason, PauseReason::team_paused) << k.name;
    EXPECT_FALSE(c.s.current_hint) << k.name;
    EXPECT_FALSE(c.s.break_active || c.s.idle_reclaim || c.s.is_overtime || c.s.is_on_dashboard) << k.name;
    EXPECT_EQ(c.s.overtime_minutes, 0u);
    EXPECT_EQ(c.s.today_active_seconds, k.counted ? 600u : 0u) << k.name;

    // The first minute without the pause lifts it and resumes from now.
    c.rules().trackingPaused = false;
    c.in.now += minutes(5);
    c.run();
    EXPECT_EQ(c.s.resumed_at, c.in.now) << k.name;
    EXPECT_EQ(c.s.last_pause_reason, std::nullopt) << k.name;
    // The paused minutes are not a gap: the resume point starts it.
    EXPECT_EQ(c.s.today_idle_seconds, 0u) << k.name;
  }
}

TEST(AccountTick, AnotherClientCounts) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.session(300).observing(kEditor);
  c.s.other_app_counts = true;
  auto p = sends(c.run());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].ended_at, c.in.now - minutes(1));
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::other_app_counts);
  EXPECT_EQ(c.s.today_active_seconds, 300u);
  c.in.now += minutes(1);
  EXPECT_TRUE(c.run().empty());  // nothing left to send
}

TEST(AccountTick, BreakInsideAndOutsideTheWorkWindow) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.session(600).observing(kEditor);
  c.s.break_active = true;
  c.s.break_started_at = c.in.now - minutes(4);
  EXPECT_TRUE(c.run().empty());
  EXPECT_EQ(c.s.session_break_seconds, 60u);
  EXPECT_EQ(c.s.today_active_seconds, 600u);
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::break_);
  EXPECT_FALSE(c.s.current_hint);

  // A shift break that runs past the shift's tail ends with it.
  Scene sh = Scene::shift_day("2025-03-04T16:31:00Z", "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
  sh.session(600);
  sh.s.break_active = true;
  sh.s.break_started_at = sh.in.now - minutes(40);
  auto p = sends(sh.run());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].ended_at, sh.in.now);
  EXPECT_FALSE(sh.s.break_active);
  EXPECT_FALSE(sh.s.break_started_at);
  EXPECT_EQ(sh.s.last_pause_reason, PauseReason::outside_shift);
  EXPECT_EQ(sh.s.session_break_seconds, 0u);
}

TEST(AccountTick, ExcludedAppsAndBlocklistedSites) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> set;
    bool moves_activity;
  } cases[] = {
      {"excluded app, typing", [](Scene& c) { c.rules().excluded_app_ids = {"com.example.editor"}; }, true},
      {"excluded app, idle",
       [](Scene& c) {
         c.rules().excluded_app_ids = {"com.example.editor"};
         c.idle(300);
       },
       false},
      {"blocklisted subdomain",
       [](Scene& c) {
         c.front(kChrome);
         c.in.sample.browser_page = BrowserPage{"app.vesk.ai", std::nullopt};
         c.rules().trackingBlocklist = {"vesk.ai"};
       },
       true},
  };
  for (const auto& k : cases) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.observing(kEditor);
    c.s.consecutive_idle_minutes = 3;
    Instant before = *c.s.last_activity_at;
    k.set(c);
    EXPECT_TRUE(c.run().empty()) << k.name;
    EXPECT_EQ(c.s.last_activity_at, k.moves_activity ? c.in.now : before) << k.name;
    EXPECT_TRUE(c.s.is_on_dashboard) << k.name;
    EXPECT_EQ(c.s.last_pause_reason, PauseReason::on_dashboard) << k.name;
    EXPECT_EQ(c.s.today_active_seconds + c.s.today_idle_seconds, 0u) << k.name;
    EXPECT_EQ(c.s.consecutive_idle_minutes, 0u) << k.name;
    EXPECT_FALSE(c.s.current_hint) << k.name;

    // Back in a counted app the flag drops again.
    c = Scene::manual_day("2025-03-04T10:01:00Z");
    c.s.is_on_dashboard = true;
    c.run();
    EXPECT_FALSE(c.s.is_on_dashboard);
  }
}

TEST(AccountTick, ManualDayEndsItselfAfterTheIdleEnd) {
  // Started at 8:00, last active at 8:40, idle since: 40 idle minutes were counted.
  Scene c = Scene::manual_day("2025-03-04T10:40:00Z");
  c.session(2400, 2400, "2025-03-04T08:00:00Z");
  c.s.work_day_started_at = at("2025-03-04T08:00:00Z");
  c.s.resumed_at = at("2025-03-04T08:10:00Z");
  c.s.last_activity_at = at("2025-03-04T08:40:00Z");
  c.s.last_active_tick_at = at("2025-03-04T08:39:00Z");
  c.s.idle_since_active = 2400;
  c.s.today_idle_seconds = 3000;  // earlier sessions of the day count too
  c.idle(7200);

  // One second short of two hours since the latest mark: the day goes on.
  Scene early = c;
  early.in.now = at("2025-03-04T10:39:59Z");
  early.run();
  EXPECT_TRUE(early.s.manual_work_day_active);

  auto p = sends(c.run());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].ended_at, at("2025-03-04T08:40:00Z"));  // the later of the mark and the last active tick
  EXPECT_EQ(p[0].idle_seconds, 0u);                      // the idle since the last active minute is taken off
  EXPECT_EQ(p[0].active_seconds, 2400u);
  EXPECT_EQ(c.s.today_idle_seconds, 600u);
  EXPECT_FALSE(c.s.manual_work_day_active);
  EXPECT_TRUE(c.s.day_idle_ended);
  EXPECT_EQ(c.s.day_ended_at, at("2025-03-04T08:40:00Z"));
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::manual_not_started);
  // The minute itself is not counted without an open day.
  EXPECT_FALSE(c.s.session_id);
}

TEST(AccountTick, ManualDayComesBackWithAutoStart) {
  Scene c = Scene::manual_day("2025-03-04T12:00:00Z");
  c.rules().auto_start = true;
  c.s.manual_work_day_active = false;
  c.s.work_day_started_at.reset();
  c.s.day_idle_ended = true;
  c.s.day_ended_at = at("2025-03-04T09:00:00Z");
  c.s.last_pause_reason = PauseReason::manual_not_started;

  // Idle, or the program itself in front: no start.
  for (auto set : {std::function<void(Scene&)>([](Scene& x) { x.idle(90); }),
                   std::function<void(Scene&)>([](Scene& x) { x.front(kSelf); })}) {
    Scene w = c;
    set(w);
    w.run();
    EXPECT_FALSE(w.s.manual_work_day_active);
    EXPECT_EQ(w.s.last_pause_reason, PauseReason::manual_not_started);
  }

  // Typing again starts the day as "back", remembering when it had ended.
  Scene back = c;
  back.run();
  EXPECT_TRUE(back.s.manual_work_day_active);
  EXPECT_EQ(back.s.day_started_how, DayStartedHow::back);
  EXPECT_EQ(back.s.back_from, at("2025-03-04T09:00:00Z"));
  EXPECT_FALSE(back.s.day_ended_at);
  EXPECT_EQ(back.s.work_day_started_at, back.in.now);
  EXPECT_EQ(back.s.today_active_seconds, 60u);

  // Without the idle end the way is "auto"; a day ended by the member today stays ended.
  Scene fresh = c;
  fresh.s.day_idle_ended = false;
  fresh.s.day_ended_at.reset();
  fresh.run();
  EXPECT_EQ(fresh.s.day_started_how, DayStartedHow::auto_);
  EXPECT_FALSE(fresh.s.back_from);

  Scene ended = c;
  ended.rules().dayEndedByMemberOn = day("2025-03-04");
  ended.run();
  EXPECT_FALSE(ended.s.manual_work_day_active);
  Scene ended_here = c;
  ended_here.s.work_day_ended_on = day("2025-03-04");
  ended_here.run();
  EXPECT_FALSE(ended_here.s.manual_work_day_active);
}

TEST(AccountTick, StartPressedBeforeTheModeWasKnown) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.manual_work_day_active = false;
  c.s.work_day_started_at.reset();
  c.s.first_started_on = day("2025-03-01");
  c.s.start_pressed_unknown_mode = at("2025-03-04T09:20:00Z");
  c.s.last_pause_reason = PauseReason::awaiting_start;
  c.run();
  EXPECT_FALSE(c.s.start_pressed_unknown_mode);
  EXPECT_EQ(c.s.first_started_on, day("2025-03-04"));
  EXPECT_TRUE(c.s.manual_work_day_active);
  EXPECT_EQ(c.s.work_day_started_at, at("2025-03-04T09:20:00Z"));
  EXPECT_EQ(c.s.resumed_at, at("2025-03-04T09:20:00Z"));
  EXPECT_EQ(c.s.day_started_how, DayStartedHow::start_my_day);
  EXPECT_EQ(c.s.last_pause_reason, std::nullopt);
  EXPECT_EQ(c.s.today_active_seconds, 60u);

  // A press of another day is dropped without starting today.
  Scene old = Scene::manual_day("2025-03-04T10:00:00Z");
  old.s.manual_work_day_active = false;
  old.s.start_pressed_unknown_mode = at("2025-03-03T17:00:00Z");
  old.run();
  EXPECT_FALSE(old.s.start_pressed_unknown_mode);
  EXPECT_FALSE(old.s.manual_work_day_active);
}

TEST(AccountTick, ScheduleModeNeitherCountsNothing) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.rules().scheduleMode = api::ScheduleMode::other;
  c.observing(kEditor);
  EXPECT_TRUE(c.run().empty());
  EXPECT_FALSE(c.s.current_hint);
  EXPECT_FALSE(c.s.session_id);
  EXPECT_EQ(c.s.last_activity_at, c.in.now);
}

TEST(AccountTick, ShiftWindowAndOvertime) {
  struct Case {
    const char* now;
    bool counts;
    bool overtime;
    std::uint32_t overtime_minutes;
  } cases[] = {
      {"2025-03-04T07:59:59Z", false, false, 0}, {"2025-03-04T08:00:00Z", true, false, 0},
      {"2025-03-04T16:00:00Z", true, false, 0},  {"2025-03-04T16:00:30Z", true, true, 0},
      {"2025-03-04T16:17:00Z", true, true, 17},  {"2025-03-04T16:30:00Z", true, true, 30},  // the tail's last instant
      {"2025-03-04T16:30:01Z", false, false, 0},  // past the default 1800 s tail
  };
  for (const auto& k : cases) {
    Scene c = Scene::shift_day(k.now, "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
    c.s.is_overtime = true;
    c.s.overtime_minutes = 99;
    c.run();
    EXPECT_EQ(c.s.today_active_seconds, k.counts ? 60u : 0u) << k.now;
    EXPECT_EQ(c.s.is_overtime, k.overtime) << k.now;
    EXPECT_EQ(c.s.overtime_minutes, k.overtime_minutes) << k.now;
    EXPECT_EQ(c.s.last_pause_reason, k.counts ? std::nullopt : std::optional(PauseReason::outside_shift)) << k.now;
  }
}

TEST(AccountTick, ShiftLeftClosesTheSession) {
  Scene c = Scene::shift_day("2025-03-04T17:00:00Z", "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
  c.session(3600, 0, "2025-03-04T15:00:00Z");
  c.s.last_active_tick_at = at("2025-03-04T16:29:00Z");
  auto p = sends(c.run());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].ended_at, at("2025-03-04T16:29:00Z"));

  for (auto set : {std::function<void(Scene&)>([](Scene& x) { x.s.shift_clocked_out_date = day("2025-03-04"); }),
                   std::function<void(Scene&)>([](Scene& x) { x.rules().shift_window.reset(); })}) {
    Scene w = Scene::shift_day("2025-03-04T10:00:00Z", "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
    w.observing(kEditor);
    set(w);
    w.run();
    EXPECT_EQ(w.s.today_active_seconds, 0u);
    EXPECT_EQ(w.s.last_pause_reason, PauseReason::outside_shift);
    EXPECT_FALSE(w.s.current_hint);
  }
}

TEST(AccountTick, GapSinceTheLastTick) {
  struct Case {
    const char* name;
    const char* previous;
    std::uint64_t idle_seconds;
  } cases[] = {
      {"one minute", "2025-03-04T09:59:00Z", 0},          {"a minute and 59 s", "2025-03-04T09:58:01Z", 0},
      {"three minutes", "2025-03-04T09:57:00Z", 120},     {"an hour", "2025-03-04T09:00:00Z", 59 * 60},
      {"the clock went back", "2025-03-04T10:05:00Z", 0},
  };
  for (const auto& k : cases) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.s.resumed_at = at("2025-03-04T08:00:00Z");
    c.s.last_tick_at = at(k.previous);
    c.observing(kEditor);
    c.run();
    EXPECT_EQ(c.s.today_idle_seconds, k.idle_seconds) << k.name;
    EXPECT_EQ(c.s.today_active_seconds, 60u) << k.name;  // the minute itself
    EXPECT_EQ(c.s.last_tick_at, c.in.now);
    if (k.idle_seconds) {
      EXPECT_EQ(c.s.pending_hints.size(), 1u) << k.name << ": the gap closes the observation";
    }
  }

  // The resume point and the shift start cut the gap short.
  Scene resumed = Scene::manual_day("2025-03-04T10:00:00Z");
  resumed.s.last_tick_at = at("2025-03-04T09:00:00Z");
  resumed.s.resumed_at = at("2025-03-04T09:57:00Z");
  resumed.run();
  EXPECT_EQ(resumed.s.today_idle_seconds, 120u);
  Scene shift = Scene::shift_day("2025-03-04T08:05:00Z", "2025-03-04T08:00:00Z", "2025-03-04T16:00:00Z");
  shift.s.last_tick_at = at("2025-03-04T06:00:00Z");
  shift.run();
  EXPECT_EQ(shift.s.today_idle_seconds, 240u);
}

TEST(AccountTick, GapStartingOnAnotherLocalDayIsNotCounted) {
  // 23:50 in Tokyo the day before; now 00:30.
  Scene c = Scene::manual_day("2025-03-04T15:30:00Z", "Asia/Tokyo");
  c.s.today_date = day("2025-03-05");
  c.s.work_day_started_at = at("2025-03-04T15:10:00Z");
  c.s.resumed_at.reset();
  c.s.last_tick_at = at("2025-03-04T14:50:00Z");
  c.run();
  EXPECT_EQ(c.s.today_idle_seconds, 0u);
  EXPECT_EQ(c.s.today_active_seconds, 60u);
}

// New York springs forward at 07:00 UTC on 9 March 2025 (02:00 becomes 03:00): the wall
// clock jumps an hour, the minutes do not.
TEST(AccountTick, DaylightSavingChangeIsNoGapAndNoNewDay) {
  Scene c = Scene::manual_day("2025-03-09T06:59:00Z", "America/New_York");
  c.s.work_day_started_at = at("2025-03-09T06:00:00Z");
  c.s.resumed_at = at("2025-03-09T06:00:00Z");
  c.run_minutes(3);
  EXPECT_TRUE(c.out.empty());
  EXPECT_EQ(c.s.today_date, day("2025-03-09"));
  EXPECT_EQ(c.s.today_active_seconds, 180u);
  EXPECT_EQ(c.s.today_idle_seconds, 0u);
  EXPECT_TRUE(c.s.manual_work_day_active);

  // The local midnight after the change is at 04:00 UTC (EDT), not 05:00 (EST).
  c.in.now = at("2025-03-10T03:59:00Z");
  c.s.last_tick_at = c.in.now - minutes(1);
  c.run();
  EXPECT_EQ(c.s.today_date, day("2025-03-09"));
  c.in.now = at("2025-03-10T04:00:00Z");
  c.run();
  EXPECT_EQ(c.s.today_date, day("2025-03-10"));
}

TEST(AccountTick, ProgramItselfInFrontCountsNothing) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.observing(kEditor).front(kSelf);
  c.run();
  EXPECT_FALSE(c.s.session_id);
  EXPECT_FALSE(c.s.current_hint);
  EXPECT_EQ(c.s.pending_hints.size(), 1u);
  EXPECT_EQ(c.s.last_activity_at, c.in.now);  // it is still the member's activity
}

TEST(AccountTick, IdleThreshold) {
  struct Case {
    double idle;
    bool active;
  } cases[] = {{0, true},   {59.9, true},          {60, false},
               {61, false}, {std::nan(""), false}, {std::numeric_limits<double>::infinity(), false}};
  for (const auto& k : cases) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.idle(k.idle).run();
    EXPECT_EQ(c.s.today_active_seconds, k.active ? 60u : 0u) << k.idle;
    EXPECT_EQ(c.s.today_idle_seconds, k.active ? 0u : 60u) << k.idle;
    EXPECT_EQ(c.s.consecutive_idle_minutes, k.active ? 0u : 1u) << k.idle;
    EXPECT_EQ(c.s.last_active_tick_at, k.active ? std::optional(c.in.now) : std::nullopt) << k.idle;
    ASSERT_TRUE(c.s.current_hint) << k.idle;
    EXPECT_EQ(c.s.current_hint->kind, k.active ? ObservationKind::active : ObservationKind::idle) << k.idle;
  }
}

TEST(AccountTick, TenIdleMinutesOpenTheAwayOffer) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.idle(120);
  for (int minute = 1; minute <= 10; ++minute) {
    if (minute > 1) c.in.now += minutes(1);
    c.run();
    if (minute < 10) {
      EXPECT_EQ(c.s.last_pause_reason, std::nullopt) << minute;
      EXPECT_FALSE(c.s.idle_reclaim) << minute;
      EXPECT_TRUE(c.s.current_hint) << minute;
    }
  }
  EXPECT_EQ(c.s.last_pause_reason, PauseReason::idle);
  ASSERT_TRUE(c.s.idle_reclaim);
  EXPECT_EQ(c.s.idle_reclaim->minutes, 10u);
  EXPECT_EQ(c.s.idle_reclaim->captured_at, c.in.now);
  EXPECT_FALSE(c.s.current_hint);
  ASSERT_EQ(c.s.pending_hints.size(), 1u);
  EXPECT_EQ(c.s.pending_hints[0].kind, ObservationKind::idle);

  c.in.now += minutes(1);
  c.run();
  EXPECT_EQ(c.s.idle_reclaim->minutes, 11u);
  EXPECT_EQ(c.s.idle_reclaim->captured_at, c.in.now - minutes(1));
  EXPECT_FALSE(c.s.current_hint);

  // An active minute resets the run but leaves the offer for the member to answer.
  c.in.now += minutes(1);
  c.idle(1).run();
  EXPECT_EQ(c.s.consecutive_idle_minutes, 0u);
  EXPECT_EQ(c.s.idle_reclaim->minutes, 11u);
}

TEST(AccountTick, AwayOfferIsCappedAt480) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.consecutive_idle_minutes = 479;
  c.s.idle_reclaim = IdleReclaim{479, at("2025-03-04T02:00:00Z")};
  c.idle(3600).run();
  EXPECT_EQ(c.s.idle_reclaim->minutes, 480u);
  c.in.now += minutes(1);
  c.run();
  EXPECT_EQ(c.s.idle_reclaim->minutes, 480u);

  // A long gap adds at most up to the cap, and a fresh offer from a gap is capped too.
  Scene gap = Scene::manual_day("2025-03-04T23:00:00Z");
  gap.s.resumed_at = at("2025-03-04T01:00:00Z");
  gap.s.last_tick_at = at("2025-03-04T01:00:00Z");
  gap.idle(3600).run();
  ASSERT_TRUE(gap.s.idle_reclaim);
  EXPECT_EQ(gap.s.idle_reclaim->minutes, 480u);
  EXPECT_EQ(gap.s.consecutive_idle_minutes, 22u * 60u);
  EXPECT_EQ(gap.s.today_idle_seconds, 22u * 3600u);
}

TEST(AccountTick, GapOfTenMinutesOpensTheOfferBeforeTheMinute) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.resumed_at = at("2025-03-04T08:00:00Z");
  c.s.last_tick_at = at("2025-03-04T09:49:00Z");  // 10 missed minutes
  c.run();
  ASSERT_TRUE(c.s.idle_reclaim);
  EXPECT_EQ(c.s.idle_reclaim->minutes, 10u);
  EXPECT_EQ(c.s.today_idle_seconds, 600u);
  EXPECT_EQ(c.s.today_active_seconds, 60u);
  EXPECT_EQ(c.s.consecutive_idle_minutes, 0u);
}

TEST(AccountTick, UnfocusedMinutes) {
  // Recent input, nothing counted in front: idle, unfocused, the offer untouched.
  for (auto app : {std::optional<AppIdentity>{}, std::optional<AppIdentity>{kLogin}}) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.s.consecutive_idle_minutes = 12;
    c.s.idle_reclaim = IdleReclaim{12, at("2025-03-04T09:48:00Z")};
    c.front(app).idle(5).run();
    EXPECT_EQ(c.s.last_pause_reason, PauseReason::unfocused);
    EXPECT_EQ(c.s.today_idle_seconds, 60u);
    EXPECT_EQ(c.s.consecutive_idle_minutes, 13u);
    EXPECT_EQ(c.s.idle_reclaim->minutes, 12u);
  }
  // An idle minute with the screen locked also advances the offer.
  Scene locked = Scene::manual_day("2025-03-04T10:00:00Z");
  locked.s.consecutive_idle_minutes = 12;
  locked.s.idle_reclaim = IdleReclaim{12, at("2025-03-04T09:48:00Z")};
  locked.in.sample.screen_locked = true;
  locked.idle(900).run();
  EXPECT_EQ(locked.s.last_pause_reason, PauseReason::unfocused);
  EXPECT_EQ(locked.s.idle_reclaim->minutes, 13u);
  // An unfocused idle minute below ten does not open an observation.
  Scene quiet = Scene::manual_day("2025-03-04T10:00:00Z");
  quiet.front(std::nullopt).idle(300).run();
  EXPECT_EQ(quiet.s.last_pause_reason, PauseReason::unfocused);
  EXPECT_FALSE(quiet.s.current_hint);
}

// A front app the desktop cannot tell (Wayland without our shell's report): the minute
// goes by idle time alone, without an app, while the lock, the console and the self rule hold.
TEST(AccountTick, UnknownFrontAppCountsByIdleTimeAlone) {
  enum class Minute { active, idle, unfocused, nothing };
  struct Case {
    const char* label;
    std::optional<AppIdentity> front;
    bool unknown;
    double idle;
    bool locked = false;
    bool on_console = true;
    Minute want;
  } cases[] = {
      {"unknown app, recent input", std::nullopt, true, 3, false, true, Minute::active},
      {"unknown app, no input for two minutes", std::nullopt, true, 120, false, true, Minute::idle},
      {"unknown app, idle time unknown", std::nullopt, true, std::nan(""), false, true, Minute::idle},
      {"unknown app, screen locked", std::nullopt, true, 3, true, true, Minute::unfocused},
      {"unknown app, off the console", std::nullopt, true, 3, false, false, Minute::unfocused},
      {"no front app at all (X11)", std::nullopt, false, 3, false, true, Minute::unfocused},
      {"the agent itself, whatever the flag says", kSelf, true, 3, false, true, Minute::nothing},
  };
  for (const auto& k : cases) {
    Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
    c.s.last_app = kChrome;
    c.observing(kEditor).front(k.front).idle(k.idle);
    c.in.sample.front_app_unknown = k.unknown;
    c.in.sample.screen_locked = k.locked;
    c.in.sample.on_console = k.on_console;
    c.run();
    const bool counted_active = k.want == Minute::active;
    const bool counted_idle = k.want == Minute::idle || k.want == Minute::unfocused;
    EXPECT_EQ(c.s.today_active_seconds, counted_active ? 60u : 0u) << k.label;
    EXPECT_EQ(c.s.today_idle_seconds, counted_idle ? 60u : 0u) << k.label;
    EXPECT_EQ(c.s.last_pause_reason, k.want == Minute::unfocused ? std::optional(PauseReason::unfocused) : std::nullopt)
        << k.label;
    // No app is observed for the minute and the last one stays.
    EXPECT_FALSE(c.s.current_hint) << k.label;
    EXPECT_EQ(c.s.pending_hints.size(), 1u) << k.label;
    EXPECT_EQ(c.s.last_app, kChrome) << k.label;
  }
}

TEST(AccountTick, SystemPromptWhileTyping) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.s.last_app = kEditor;
  c.observing(kEditor).front(kPrompt);
  c.run();
  EXPECT_EQ(c.s.today_active_seconds, 60u);
  EXPECT_EQ(c.s.last_app, kEditor);
  EXPECT_FALSE(c.s.current_hint);
  EXPECT_EQ(c.s.pending_hints.size(), 1u);
}

TEST(AccountTick, ActiveMinuteRecordsAppAndPage) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.front(kChrome);
  c.in.sample.browser_page = BrowserPage{"docs.example.com", "Spec"};
  c.run();
  EXPECT_EQ(c.s.last_app, kChrome);
  EXPECT_EQ(c.s.last_domain, "docs.example.com");
  EXPECT_EQ(c.s.last_page_title, "Spec");
  ASSERT_TRUE(c.s.current_hint);
  EXPECT_EQ(c.s.current_hint->domain, "docs.example.com");
  // Same site, next minute: the observation goes on; another site starts a new one.
  c.in.now += minutes(1);
  c.run();
  EXPECT_EQ(c.s.current_hint->started_at, c.in.now - minutes(1));
  c.in.now += minutes(1);
  c.in.sample.browser_page = BrowserPage{"news.example", std::nullopt};
  c.run();
  EXPECT_EQ(c.s.pending_hints.size(), 1u);
  EXPECT_EQ(c.s.last_page_title, std::nullopt);
  // A minute in an app without a page clears the last page.
  c.in.now += minutes(1);
  c.in.sample.browser_page.reset();
  c.front(kEditor).run();
  EXPECT_EQ(c.s.last_domain, std::nullopt);
}

TEST(AccountTick, ReviewSplitOnceWhenTheLimitIsCrossed) {
  Scene c = Scene::manual_day("2025-03-04T10:00:00Z");
  c.rules().review_after_seconds = 600;
  c.session(540);
  auto p = sends(c.run());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].active_seconds, 600u);
  EXPECT_EQ(p[0].ended_at, c.in.now);
  EXPECT_EQ(c.s.review_split_at, c.in.now);
  EXPECT_FALSE(c.s.session_id);
  EXPECT_EQ(c.s.today_active_seconds, 600u);
  c.in.now += minutes(1);
  EXPECT_TRUE(c.run().empty());
  EXPECT_TRUE(c.s.session_id);
}

TEST(AccountTick, OutputsInTheOrderTheyArise) {
  // A new day that also ends yesterday's session: the status step comes first.
  Scene c = Scene::manual_day("2025-03-05T08:00:00Z");
  c.s.today_date = day("2025-03-04");
  c.session(60, 0, "2025-03-04T17:00:00Z");
  EXPECT_EQ(kinds(c.run()), "StatusStep,Send");
}

}  // namespace
}  // namespace vesk::engine
