// The desktop host of the installed agent: the focus link that a served success page arms
// for a later launch, and the rules of its web views: only our own pages command, the
// permission table, no way out of our scheme, and the policy against scripts from
// elsewhere.
#include "installed_agent.h"

#include "auth/loopback_client.h"
#include "support/status_fixture.h"
#include "support/url_query.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vesk::test::e2e;
using nlohmann::json;
using vesk::test::query_value;

constexpr const char* kMember = "m-host-e2e";
constexpr const char* kCode = "host-e2e-one-time-code";
constexpr const char* kForeignRefusal = "refused: the page is not one of the app's own";

class InstalledHost : public InstalledAgent {
 protected:
  void SetUp() override {
    InstalledAgent::SetUp();
    if (HasFatalFailure()) return;
    // The member's browser: it notes every address it is asked to open and opens nothing.
    note_what_is_opened();
  }

  // A control request of another kind than "eval"; its answer.
  std::optional<ScriptAnswer> control(const std::string& head, const std::string& body = {}) {
    return await_answer(send_request(head, body));
  }

  // Whether the success page's arming of the focus link is still there.
  std::optional<bool> focus_link_armed() {
    auto answer = control("age-focus-link 0");
    if (!answer || !answer->ok) return std::nullopt;
    return answer->text == "armed";
  }

  // A later launch with `args`: it hands them to the running agent and ends with 0.
  void launch_again(std::vector<std::string> args) {
    args.insert(args.begin(), VESK_E2E_AGENT);
    pid_t pid = spawn(args, env(), root_ / "later-launch.log");
    ASSERT_GT(pid, 0);
    auto code = wait_exit(pid, kLimit);
    ASSERT_TRUE(code.has_value()) << "the later launch keeps running";
    EXPECT_EQ(*code, 0) << read_whole(root_ / "later-launch.log").value_or("");
  }

  // Whether the agent has a window titled `title`, shown or not.
  bool window_exists(const std::string& title) const {
    auto [rc, out] =
        vesk::test::run({"xdotool", "search", "--all", "--pid", std::to_string(pid_), "--name", "^" + title + "$"});
    return rc == 0 && !out.empty();
  }

  // A screenshot once the page of `label` has painted its interface with its fonts and its
  // entrance animations have ended.
  void screenshot_when_painted(const std::string& label, const std::string& name) {
    auto painted = run_script(label, R"(
      await document.fonts.ready;
      await new Promise((r) => { const seen = () => document.getElementById('root')?.childElementCount ? r() :
        setTimeout(seen, 50); seen(); });
      await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return 'painted';)");
    EXPECT_TRUE(painted && painted->ok) << (painted ? painted->text : "no answer");
    screenshot(name);
  }

  // xdotool's lines of the window's place and size.
  static std::string geometry(const std::string& window) {
    auto [rc, out] = vesk::test::run({"xdotool", "getwindowgeometry", window});
    return rc == 0 ? out.substr(out.find('\n') + 1) : "";
  }

  void hide_panel() {
    auto hidden = invoke("main", "panel_hide");
    ASSERT_TRUE(hidden.has_value()) << "the agent ran no script";
    ASSERT_TRUE(hidden->ok) << hidden->text;
    ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the panel stays";
  }

  // A later launch hands its message over before it ends, and the running agent acts on it
  // on the loop that also runs the page scripts: a script sent after the launch answers
  // after the launch's turn has come (the agent's listener passes the message on just
  // after it acknowledges it; the watch that follows covers that moment).
  std::function<bool()> handed_over() {
    return [this] {
      auto answer = run_script("main", "return document.readyState;");
      return answer && answer->ok;
    };
  }

  // Nothing to wait for when nothing is to come: once the launch was handled (`handled`
  // says so), the panel is watched well past what a shown panel takes.
  void expect_panel_stays_hidden(const std::function<bool()>& handled, const std::string& why) {
    ASSERT_TRUE(wait_until(handled)) << "the launch was not handled";
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until) {
      ASSERT_FALSE(visible_window(kPanelTitle)) << why;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The service's side of one member's sign-in: the token exchange, then what the session's
  // start asks for.
  void serve_the_member() {
    json exchange;
    exchange["data"] = {{"memberId", kMember}, {"orgId", "o-3"}, {"token", "host-e2e-token"}};
    exchange["success"] = true;
    service_.on("POST", "/api/v1/desktop/token", vesk::test::json_reply(exchange.dump()));
    auto status = nlohmann::ordered_json::parse(vesk::test::kFullStatusReply);
    status["data"].erase("trackingPaused");
    status["data"]["consentVersion"] = "3.1";
    // This build is new enough: the panel shows the member's day, not the update screen.
    status["data"]["minimumDesktopVersion"] = "0.8.0";
    service_.on("GET", "/api/v1/status", vesk::test::json_reply(status.dump()));
    service_.on(
        "GET", "/api/v1/consent",
        vesk::test::json_reply(R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"3.1",)"
                               R"("observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})"));
  }

  // The member signs in from the welcome window with its own buttons, so the page's code
  // starts the sign-in through the bridge. The browser gets the service's sign-in page,
  // which sends it to the agent's listener with the code and the state; here the test
  // makes that last request as the browser would. What the browser was answered.
  std::string sign_in_from_welcome() {
    serve_the_member();
    auto clicked = run_script("welcome", R"(
      const button = (text) => new Promise((resolve) => {
        const look = () => {
          const found = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
          if (found) resolve(found); else setTimeout(look, 50);
        };
        look();
      });
      (await button('I have used Vesk before. Sign in')).click();
      (await button('Sign in with your browser')).click();
      return 'clicked';)");
    EXPECT_TRUE(clicked && clicked->ok) << (clicked ? clicked->text : "the agent ran no script");

    std::optional<std::string> opened;
    if (!wait_until([&] { return (opened = read_whole(opened_path())) && opened->find('\n') != std::string::npos; })) {
      ADD_FAILURE() << "no browser was opened";
      return {};
    }
    const std::string url = first_line(*opened);
    EXPECT_TRUE(url.starts_with(service_.url() + "/desktop-auth?")) << url;
    const std::string port = query_value(url, "port");
    const std::string state = query_value(url, "state");
    EXPECT_FALSE(state.empty()) << url;
    vesk::auth::testing::LoopbackClient browser;
    if (port.empty() || !browser.connect(static_cast<std::uint16_t>(std::stoi(port)))) {
      ADD_FAILURE() << "nothing listens at the port of " << url;
      return {};
    }
    browser.send(std::string("GET /callback?code=") + kCode + "&state=" + state +
                 " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAccept: text/html\r\n\r\n");
    return browser.read_all(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)).value_or("");
  }

  // The sign-in has come to its end: the welcome window is gone, the panel shows and the
  // sign-in no longer waits (its last step brings the panel).
  void expect_signed_in() {
    EXPECT_TRUE(wait_until([&] { return !window_exists(kWelcomeTitle); })) << "the welcome window stays";
    ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel after the sign-in";
    ASSERT_TRUE(wait_until([&] {
      auto waiting = invoke("main", "auth_waiting");
      return waiting && waiting->ok && waiting->text == "false";
    })) << "the sign-in does not end";
    auto identity = read_whole(data_dir_ / "identity.json");
    ASSERT_TRUE(identity.has_value());
    EXPECT_NE(identity->find(kMember), std::string::npos) << *identity;
  }

  // The served page: the success page with the link back to the app.
  static void expect_success_page(const std::string& answer) {
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 400);
    EXPECT_NE(answer.find("<title>You\u2019re connected</title>"), std::string::npos) << answer.substr(0, 400);
    EXPECT_NE(answer.find("href=\"vesk://focus\""), std::string::npos);
  }
};

TEST_F(InstalledHost, TheServedSuccessPageArmsTheFocusLinkForOneLaterLaunch) {
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kWelcomeTitle).has_value(); })) << "no welcome window";
  EXPECT_EQ(focus_link_armed(), false) << "armed before any sign-in";

  const std::string answer = sign_in_from_welcome();
  expect_success_page(answer);
  auto exchanges = service_.requests("POST", "/api/v1/desktop/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0].body.find(kCode), std::string::npos) << exchanges[0].body;
  expect_signed_in();
  EXPECT_EQ(focus_link_armed(), true) << "the success page did not arm the focus link";

  // The member follows "Back to Vesk" on the page: the system hands the link to a later
  // launch, and the panel comes forward.
  hide_panel();
  launch_again({"vesk://focus"});
  std::optional<std::string> panel;
  ASSERT_TRUE(wait_until([&] { return (panel = visible_window(kPanelTitle)).has_value(); }))
      << "the focus link was ignored";
  EXPECT_TRUE(wait_until([&] {
    return first_line(vesk::test::run({"xdotool", "getactivewindow"}).second) == *panel;
  })) << "the panel is not the active window";
  EXPECT_EQ(focus_link_armed(), false) << "the link did not take the arming";
  screenshot_when_painted("main", "host_e2e_focus_link_panel");

  // Once only: the same link again brings nothing, while a launch without it still does.
  hide_panel();
  launch_again({"vesk://focus"});
  expect_panel_stays_hidden(handed_over(), "a focus link honoured twice");
  launch_again({"--from-second-launch"});
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); }))
      << "a later launch without the link did not bring the panel";
}

// The agent's monotonic clock cannot be moved from outside, so the test build makes the
// arming older instead: the same comparison the link's turn makes with the clock.
TEST_F(InstalledHost, AFocusLink900SecondsAfterTheSuccessPageIsIgnored) {
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kWelcomeTitle).has_value(); })) << "no welcome window";
  expect_success_page(sign_in_from_welcome());
  expect_signed_in();
  hide_panel();

  auto aged = control("age-focus-link 900");
  ASSERT_TRUE(aged && aged->ok);
  ASSERT_EQ(aged->text, "armed");
  launch_again({"vesk://focus"});
  // A late link still takes the arming: once it is gone, the link's turn has passed.
  expect_panel_stays_hidden([&] { return focus_link_armed() == false; }, "a focus link honoured after 900 s");
  launch_again({"--from-second-launch"});
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); }))
      << "a later launch without the link did not bring the panel";
}

TEST_F(InstalledHost, WithoutAServedSuccessPageTheFocusLinkIsIgnored) {
  write_signed_in_member();
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
  ASSERT_EQ(focus_link_armed(), false);
  for (const char* link : {"vesk://focus", "VESK://Focus/"}) {
    launch_again({link});
    expect_panel_stays_hidden(handed_over(), std::string("the panel came for ") + link);
  }
  launch_again({"--from-second-launch"});
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); }))
      << "a later launch without the link did not bring the panel";
}

// The permission table as the pages meet it: a granted shell command from the welcome
// window runs, commands no window may call are refused and do nothing.
TEST_F(InstalledHost, ShellCommandsThroughTheBridgeFollowThePermissionTable) {
  start();
  std::optional<std::string> welcome;
  ASSERT_TRUE(wait_until([&] { return (welcome = visible_window(kWelcomeTitle)).has_value(); })) << "no welcome window";
  const std::string before = geometry(*welcome);
  ASSERT_NE(before.find("Geometry: "), std::string::npos) << before;
  const std::string elsewhere = service_.url() + "/opened";
  const json size = {{"value", {{"Logical", {{"width", 200}, {"height", 150}}}}}};
  struct Case {
    const char* label;
    const char* cmd;
    json args;
    bool ok;
    std::string text;
  } cases[] = {
      {"welcome", "plugin:window|set_size", size, false, "plugin:window|set_size not allowed: no window may call it"},
      {"main", "plugin:window|set_size", size, false, "plugin:window|set_size not allowed: no window may call it"},
      {"welcome",
       "plugin:opener|open_url",
       {{"url", elsewhere}},
       false,
       "plugin:opener|open_url not allowed: no window may call it"},
      {"main",
       "plugin:opener|open_url",
       {{"url", elsewhere}},
       false,
       "plugin:opener|open_url not allowed: no window may call it"},
      {"welcome", "plugin:window|title", json::object(), true, "\"Welcome to Vesk\""},
      {"welcome", "plugin:window|start_dragging", json::object(), true, "null"},
  };
  for (const auto& c : cases) {
    auto reply = invoke(c.label, c.cmd, c.args.dump());
    ASSERT_TRUE(reply.has_value()) << c.label << " " << c.cmd << ": the agent ran no script";
    EXPECT_EQ(reply->ok, c.ok) << c.label << " " << c.cmd << ": " << reply->text;
    // A refusal reaches the page's script as an Error with the text.
    EXPECT_TRUE(reply->text.ends_with(c.text)) << c.label << " " << c.cmd << ": " << reply->text;
  }
  // The refused ones changed nothing: the welcome window keeps its size, no browser opened.
  EXPECT_EQ(geometry(*welcome), before);
  EXPECT_FALSE(fs::exists(opened_path())) << read_whole(opened_path()).value_or("");
  EXPECT_TRUE(service_.requests("GET", "/opened").empty());
  EXPECT_TRUE(visible_window(kWelcomeTitle).has_value());
}

// No page of another site gets into a view: a navigation away is refused and the view
// stays on our page, a new window is never made, and a frame of another origin never
// loads. The service would see any of them.
TEST_F(InstalledHost, AViewStaysOnOurSchemeAndNoForeignFrameLoads) {
  service_.on("GET", "/away", {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>away</p>"});
  service_.on("GET", "/popup", {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>popup</p>"});
  service_.on("GET", "/frame",
              {.status = 200,
               .headers = {{"Content-Type", "text/html"}},
               .body = "<script>window.webkit.messageHandlers.vesk.postMessage("
                       "JSON.stringify({cmd: 'welcome_finish', args: {}}))</script>"});
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kWelcomeTitle).has_value(); })) << "no welcome window";
  const std::string app_page = "vesk-app://localhost/index.html";

  for (const char* label : {"welcome", "main"}) {
    SCOPED_TRACE(label);
    const std::string away = service_.url() + "/away?from=" + label;
    auto went = run_script(label, "location.href = " + json(away).dump() + "; return 'asked';");
    ASSERT_TRUE(went && went->ok) << (went ? went->text : "no answer");
    ASSERT_TRUE(wait_until([&] {
      return read_whole(log_).value_or("").find("web view: refused navigation to " + away) != std::string::npos;
    })) << "no refusal of "
        << away;
    auto where = run_script(label, "return location.href + ' ' + document.getElementById('root').childElementCount;");
    ASSERT_TRUE(where && where->ok) << (where ? where->text : "no answer");
    EXPECT_TRUE(where->text.starts_with(app_page + " ")) << where->text;
    EXPECT_NE(where->text, app_page + " 0") << "the page was emptied";
    auto still = invoke(label, "engine_state");
    ASSERT_TRUE(still && still->ok) << (still ? still->text : "no answer");

    auto popup = run_script(label, "return String(window.open(" + json(service_.url() + "/popup").dump() + "));");
    ASSERT_TRUE(popup && popup->ok);
    EXPECT_EQ(popup->text, "null");
  }

  // A frame the page's own script adds, of another site and of a data address: the policy
  // stops both before any request, so no document of theirs ever runs beside ours.
  for (const std::string& source :
       {service_.url() + "/frame", std::string("data:text/html,<script>window.webkit.messageHandlers.vesk.postMessage("
                                               "JSON.stringify({cmd:'welcome_finish',args:{}}))</script>")}) {
    SCOPED_TRACE(source);
    auto framed = run_script("welcome", R"(
      return await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation',
          (e) => resolve(e.effectiveDirective + ' ' + e.blockedURI), {once: true});
        const frame = document.createElement('iframe');
        frame.src = )" + json(source).dump() +
                                            R"(;
        document.body.appendChild(frame);
      });)");
    ASSERT_TRUE(framed && framed->ok) << (framed ? framed->text : "no answer");
    EXPECT_TRUE(framed->text.starts_with("frame-src ")) << framed->text;
  }
  EXPECT_TRUE(service_.requests("GET", "/away").empty());
  EXPECT_TRUE(service_.requests("GET", "/popup").empty());
  EXPECT_TRUE(service_.requests("GET", "/frame").empty());
  EXPECT_FALSE(fs::exists(data_dir_ / "welcome-done")) << "a foreign frame finished the welcome";
  EXPECT_TRUE(visible_window(kWelcomeTitle).has_value());
  EXPECT_FALSE(visible_window(kPanelTitle).has_value());
  screenshot_when_painted("welcome", "host_e2e_welcome_after_refusals");
}

// Were a page of another site ever shown in a view (the test build shows one where the
// guard would refuse it), the bridge takes no command from it, not even the harmless ones.
TEST_F(InstalledHost, APageOfAnotherSiteCannotCommand) {
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kWelcomeTitle).has_value(); })) << "no welcome window";
  const std::string foreign = service_.url() + "/elsewhere";
  auto shown = control("foreign welcome " + foreign, "<!doctype html><title>Elsewhere</title><p>elsewhere</p>");
  ASSERT_TRUE(shown && shown->ok) << (shown ? shown->text : "no answer");
  auto where = run_script("welcome", "return location.href;");
  ASSERT_TRUE(where && where->ok);
  ASSERT_EQ(where->text, foreign);

  for (const char* cmd : {"welcome_finish", "engine_state", "plugin:window|start_dragging", "plugin:event|listen"}) {
    auto reply = invoke("welcome", cmd, R"({"event": "auth-changed"})");
    ASSERT_TRUE(reply.has_value()) << cmd << ": the agent ran no script";
    EXPECT_FALSE(reply->ok) << cmd << ": " << reply->text;
    EXPECT_TRUE(reply->text.ends_with(std::string(cmd) + " " + kForeignRefusal)) << cmd << ": " << reply->text;
  }
  // Without our policy in that page, the guard alone keeps a frame of yet another address out.
  const std::string framed = service_.url() + "/frame-in-foreign";
  auto added = run_script("welcome", "const f = document.createElement('iframe'); f.src = " + json(framed).dump() +
                                         "; document.body.appendChild(f); return 'added';");
  ASSERT_TRUE(added && added->ok) << (added ? added->text : "no answer");
  EXPECT_TRUE(wait_until([&] {
    return read_whole(log_).value_or("").find("web view: refused navigation to " + framed) != std::string::npos;
  })) << "no refusal of the frame";
  EXPECT_TRUE(service_.requests("GET", "/frame-in-foreign").empty());

  // The welcome's end was refused: no marker, no panel, the welcome window stays.
  EXPECT_FALSE(fs::exists(data_dir_ / "welcome-done"));
  EXPECT_FALSE(visible_window(kPanelTitle).has_value());
  EXPECT_TRUE(window_exists(kWelcomeTitle));
  // Our own page beside it still commands.
  auto ours = invoke("main", "engine_state");
  ASSERT_TRUE(ours && ours->ok) << (ours ? ours->text : "no answer");
}

// The policy of our pages: a script of another origin that the page's script adds is
// blocked before it is fetched.
TEST_F(InstalledHost, ThePolicyBlocksAScriptFromAnotherOrigin) {
  service_.on("GET", "/x.js",
              {.status = 200, .headers = {{"Content-Type", "text/javascript"}}, .body = "window.__ran = 'x.js';"});
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kWelcomeTitle).has_value(); })) << "no welcome window";
  for (const char* label : {"welcome", "main"}) {
    SCOPED_TRACE(label);
    const std::string source = service_.url() + "/x.js?from=" + label;
    // Both the violation and the element's own end are waited for: had the script loaded,
    // its "load" would come.
    auto blocked = run_script(label, R"(
      const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
        (e) => resolve(e.effectiveDirective + ' ' + e.blockedURI), {once: true}));
      const ended = new Promise((resolve) => {
        const s = document.createElement('script');
        s.onload = () => resolve('load');
        s.onerror = () => resolve('error');
        s.src = )" + json(source).dump() +
                                         R"(;
        document.head.appendChild(s);
      });
      return JSON.stringify([await violation, await ended, String(window.__ran)]);)");
    ASSERT_TRUE(blocked && blocked->ok) << (blocked ? blocked->text : "no answer");
    auto seen = json::parse(blocked->text, nullptr, false);
    ASSERT_TRUE(seen.is_array() && seen.size() == 3) << blocked->text;
    const std::string violation = seen[0].is_string() ? seen[0].get<std::string>() : "";
    EXPECT_TRUE(violation.starts_with("script-src")) << violation;
    EXPECT_NE(violation.find(service_.url()), std::string::npos) << violation;
    EXPECT_EQ(seen[1], "error");
    EXPECT_EQ(seen[2], "undefined");
  }
  EXPECT_TRUE(service_.requests("GET", "/x.js").empty()) << "the blocked script was fetched";
}

}  // namespace
