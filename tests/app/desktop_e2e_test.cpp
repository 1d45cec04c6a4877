// The installed agent and the desktop around it: the panel's global shortcut pressed by
// xdotool, a shortcut another client holds, the stopped-counting notice on a notification
// server of the test bus and a click on it, and start at login switched through the page's
// bridge and kept across a restart.
#include "installed_agent.h"

#include "platform/secret_store.h"
#include "support/fake_notification_server.h"
#include "support/status_fixture.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using namespace vesk::test::e2e;
using vesk::test::FakeNotificationServer;
using vesk::test::NotifyCall;

// A connection of the test's own to the display, as another program has.
using XConnection = std::unique_ptr<Display, int (*)(Display*)>;

constexpr const char* kMember = "m-e2e";
constexpr const char* kShortcutTaken =
    "panel shortcut Alt+Super+R not registered: the key combination is taken by another program";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The service's status of this member: a manual day that is not paused, this agent's
// version good enough.
std::string member_status() {
  std::string status(vesk::test::kFullStatusReply);
  status = replaced(status, R"("memberId": "m-7")", R"("memberId": "m-e2e")");
  status = replaced(status, R"("orgId": "o-3")", R"("orgId": "o-e2e")");
  status = replaced(status, R"("scheduleMode": "shift")", R"("scheduleMode": "manual")");
  status = replaced(status, R"("minimumDesktopVersion": "0.9.0")", R"("minimumDesktopVersion": "0.1.0")");
  status = replaced(status, R"("trackingPaused": {"since": "2026-03-02T12:00:00.000Z", "until": null})",
                    R"("trackingPaused": null)");
  return status;
}

class DesktopE2e : public InstalledAgent {
 protected:
  void TearDown() override {
    InstalledAgent::TearDown();
    // The keyring is the whole session's: the next test starts without this member's token.
    if (stored_token_) (void)vesk::platform::system_secret_store().remove("ai.vesk.desktop", kMember);
  }

  // The signed-in member's token in the session's Secret Service, where the agent reads it,
  // and the service answering its status and consent.
  void sign_in_with_token() {
    write_signed_in_member();
    auto stored = vesk::platform::system_secret_store().store("ai.vesk.desktop", kMember, "tok-e2e");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    stored_token_ = true;
    service_.on("GET", "/api/v1/status", vesk::test::json_reply(member_status()));
    service_.on("GET", "/api/v1/consent", vesk::test::json_reply(std::string(vesk::test::kConsentReply)));
  }

  std::optional<std::string> active_window() const {
    auto [rc, out] = vesk::test::run({"xdotool", "getactivewindow"});
    if (rc != 0 || out.empty()) return std::nullopt;
    return first_line(out);
  }

  // The panel is on the screen; `focused` also asks that it is the active window.
  bool panel_shows(bool focused) const {
    auto panel = visible_window(kPanelTitle);
    return panel && (!focused || active_window() == panel);
  }

  // Starts another app with a window of its own and waits until that window has the focus;
  // its X window id.
  std::optional<std::string> start_other_app(std::optional<vesk::test::Child>& other) {
    other.emplace(std::vector<std::string>{"xmessage", "-geometry", "400x120+40+40", "another app"});
    if (!other->started()) return std::nullopt;
    std::optional<std::string> window;
    wait_until([&] {
      auto [rc, out] = vesk::test::run({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"});
      if (rc != 0 || out.empty() || active_window() != first_line(out)) return false;
      window = first_line(out);
      return true;
    });
    return window;
  }

  static void press_shortcut() { ASSERT_EQ(vesk::test::run({"xdotool", "key", "alt+super+r"}).first, 0); }

  // Listens for `event` in the panel's page as the page's own bridge does (its handler
  // `__veskEvent` and the "plugin:event|listen" command), keeping the page's handler and
  // recording every payload that arrives.
  void listen_in_panel(const std::string& event) {
    auto answer = run_script("main", R"(
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        let page = window.__veskEvent;
        Object.defineProperty(window, '__veskEvent', {
          configurable: true,
          get() { return (name, payload) => { window.__e2eEvents.push([name, payload]); if (page) page(name, payload); }; },
          set(f) { page = f; },
        });
      }
      await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd: 'plugin:event|listen', args: {event: )" +
                                         nlohmann::json(event).dump() + R"(}}));
      return 'listening';)");
    ASSERT_TRUE(answer.has_value()) << "the agent ran no script";
    ASSERT_TRUE(answer->ok) << answer->text;
  }

  // The payloads of `event` the panel's page received since it listened, as JSON.
  nlohmann::json received_in_panel(const std::string& event) {
    auto answer = run_script("main", "return JSON.stringify((window.__e2eEvents || []).filter(e => e[0] === " +
                                         nlohmann::json(event).dump() + ").map(e => e[1]));");
    if (!answer || !answer->ok) return nlohmann::json();
    return nlohmann::json::parse(answer->text, nullptr, false);
  }

  // Waits until the panel's page has drawn two frames with its fonts, for a screenshot of
  // what the member sees.
  void wait_for_paint() {
    auto answer = run_script("main",
                             "await document.fonts.ready;"
                             "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                             "return 'painted';");
    EXPECT_TRUE(answer && answer->ok) << "the panel's page did not paint";
  }

  bool log_has_line(const std::string& line) const {
    std::istringstream log(read_whole(log_).value_or(""));
    for (std::string l; std::getline(log, l);)
      if (l == line) return true;
    return false;
  }

  // Another run of the agent in the same home.
  void restart(std::vector<std::string> args = {}) {
    stop();
    start(std::move(args));
  }

  fs::path autostart_entry() const { return root_ / "config" / "autostart" / "ai.vesk.desktop.desktop"; }

  bool stored_token_ = false;
};

TEST_F(DesktopE2e, TheShortcutHidesTheFocusedPanelAndShowsTheHiddenOneWithTheFocus) {
  write_signed_in_member();
  start();
  ASSERT_TRUE(wait_until([&] { return panel_shows(true); })) << "no focused panel";
  listen_in_panel("panel-shown");

  press_shortcut();
  ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the focused panel stays";
  nlohmann::json seen;
  ASSERT_TRUE(wait_until([&] { return (seen = received_in_panel("panel-shown")) == nlohmann::json::array({false}); }))
      << seen.dump();
  screenshot("desktop_e2e_shortcut_hidden");

  press_shortcut();
  ASSERT_TRUE(wait_until([&] { return panel_shows(true); })) << "the hidden panel does not come with the focus";
  EXPECT_TRUE(wait_until([&] {
    return (seen = received_in_panel("panel-shown")) == nlohmann::json::array({false, true});
  })) << seen.dump();
  wait_for_paint();
  screenshot("desktop_e2e_shortcut_shown");
}

// The start reminder brings the panel to the front without the focus, the way the panel is
// visible while another app has the keyboard; the shortcut then gives it the focus.
TEST_F(DesktopE2e, TheShortcutBringsThePanelTheReminderShowedToTheFocus) {
  sign_in_with_token();
  // The member put the start off on an earlier day and has not started today.
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / "start-day.json")
      << R"({"members": {"m-e2e": {"started": false, "notNowOn": "2020-01-01", "reminderShown": false,)"
         R"( "armedOn": null, "shownOn": null}}})";
  std::optional<vesk::test::Child> other;
  const std::optional<std::string> other_window = start_other_app(other);
  ASSERT_TRUE(other_window) << "the other app has no focused window";

  // At a login launch nothing shows until the reminder comes.
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no reminder";
  EXPECT_EQ(active_window(), other_window) << "the reminder took the keyboard";
  wait_for_paint();
  EXPECT_EQ(active_window(), other_window) << "the reminder took the keyboard";
  screenshot("desktop_e2e_reminder_unfocused");

  press_shortcut();
  ASSERT_TRUE(wait_until([&] { return panel_shows(true); })) << "the unfocused panel does not take the focus";
  wait_for_paint();
  screenshot("desktop_e2e_shortcut_focused");
}

TEST_F(DesktopE2e, AShortcutAnotherClientHoldsIsLoggedAndStartUpGoesOn) {
  // The other client: a connection of its own that grabs Alt+Super+R first and keeps it.
  XConnection other(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(other, nullptr);
  XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_r), Mod1Mask | Mod4Mask, DefaultRootWindow(other.get()), True,
           GrabModeAsync, GrabModeAsync);
  XSync(other.get(), False);

  write_signed_in_member();
  start();
  EXPECT_TRUE(wait_until([&] { return log_has_line(kShortcutTaken); })) << "no log line";
  // The later steps ran: the panel, the login item's last step, the page's bridge.
  EXPECT_TRUE(wait_until([&] { return panel_shows(true); })) << "no panel";
  EXPECT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
  auto answer = invoke("main", "panel_shown");
  ASSERT_TRUE(answer.has_value()) << "the agent ran no script";
  EXPECT_EQ(answer->text, "true");
}

// Another program's keyboard grab does not hide the panel; the focus moving on to another
// app during the grab, which sends the panel no focus-out of its own, still hides it.
TEST_F(DesktopE2e, AFocusThatMovesOnDuringAnotherProgramsKeyboardGrabHidesThePanel) {
  std::optional<vesk::test::Child> other;
  const std::optional<std::string> other_window = start_other_app(other);
  ASSERT_TRUE(other_window) << "the other app has no focused window";
  write_signed_in_member();
  start();
  ASSERT_TRUE(wait_until([&] { return panel_shows(true); })) << "no focused panel";
  listen_in_panel("panel-shown");
  auto page_has_focus = [&](bool focused) {
    auto answer = run_script("main", "return String(document.hasFocus());");
    return answer && answer->ok && answer->text == (focused ? "true" : "false");
  };
  ASSERT_TRUE(wait_until([&] { return page_has_focus(true); })) << "the panel's page has no focus";

  XConnection grabber(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(grabber, nullptr);
  ASSERT_EQ(
      XGrabKeyboard(grabber.get(), DefaultRootWindow(grabber.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime),
      GrabSuccess);
  XSync(grabber.get(), False);
  // The agent has seen the grab before the focus moves on.
  ASSERT_TRUE(wait_until([&] { return page_has_focus(false); })) << "the page keeps the focus through the grab";
  EXPECT_TRUE(visible_window(kPanelTitle)) << "the grab hid the panel";
  XSetInputFocus(grabber.get(), static_cast<::Window>(std::stoul(*other_window)), RevertToParent, CurrentTime);
  XUngrabKeyboard(grabber.get(), CurrentTime);
  XSync(grabber.get(), False);
  grabber.reset();

  EXPECT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the panel stays without the focus";
  nlohmann::json seen;
  EXPECT_TRUE(wait_until([&] { return (seen = received_in_panel("panel-shown")) == nlohmann::json::array({false}); }))
      << seen.dump();
}

TEST_F(DesktopE2e, TheStoppedCountingNoticeReachesTheServerAndItsClickShowsThePanel) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  sign_in_with_token();
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
  // The page has loaded, so the menu-bar loop has long had its first turn with the member
  // signed in: an expiry from now on is one it sees happen.
  auto state = invoke("main", "engine_state");
  ASSERT_TRUE(state && state->ok);
  ASSERT_TRUE(wait_until([&] { return !service_.requests("GET", "/api/v1/status").empty(); }));
  EXPECT_TRUE(server.calls().empty()) << "a notice before the sign-in ended";

  service_.on("GET", "/api/v1/status", vesk::test::json_reply(R"({"error":"token expired"})", 401));
  auto refreshed = invoke("main", "status_refresh", R"({"forced": true})");
  ASSERT_TRUE(refreshed.has_value()) << "the agent ran no script";
  ASSERT_TRUE(server.wait_for_calls(1, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)))
      << "no Notify call";
  const NotifyCall call = server.calls().front();
  EXPECT_EQ(call.app_name, "Vesk");
  EXPECT_EQ(call.summary, "Vesk stopped counting");
  EXPECT_EQ(call.body, "You were signed out on this computer. Sign in to keep counting.");
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_EQ(call.hints.count("sound-name") ? call.hints.at("sound-name") : "", "'message-new-instant'");
  EXPECT_EQ(call.hints.count("suppress-sound"), 0u);
  EXPECT_NE(std::find(call.actions.begin(), call.actions.end(), "default"), call.actions.end());
  auto view = nlohmann::json::parse(invoke("main", "engine_state").value_or(ScriptAnswer{}).text, nullptr, false);
  EXPECT_EQ(view.value("pauseReason", nlohmann::json()), "token_expired") << view.dump();

  // Hidden, the panel comes back with the focus when the member clicks the notice.
  auto hidden = invoke("main", "panel_hide");
  ASSERT_TRUE(hidden && hidden->ok);
  ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); })) << "the panel stays";
  ASSERT_TRUE(server.invoke_action(call.id));
  EXPECT_TRUE(wait_until([&] { return panel_shows(true); })) << "the click shows no panel";
  wait_for_paint();
  screenshot("desktop_e2e_notice_clicked");
  EXPECT_EQ(server.calls().size(), 1u) << "one expiry, one notice";
}

TEST_F(DesktopE2e, StartAtLoginSwitchedThroughTheBridgeIsWhatIsOnDiskAndOutlivesARestart) {
  write_signed_in_member();
  start();
  // The first run switches start at login on and says so.
  ASSERT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
  const std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vesk\nExec=\"" +
                            fs::canonical(VESK_E2E_AGENT).string() +
                            "\" --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  EXPECT_EQ(read_whole(autostart_entry()).value_or("(none)"), entry);

  // Each answer is what is on disk afterwards; the last switch leaves it off.
  for (bool enabled : {true, false, true, false}) {
    auto answer = invoke("main", "autostart_set", nlohmann::json{{"enabled", enabled}}.dump());
    ASSERT_TRUE(answer.has_value()) << "the agent ran no script";
    ASSERT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, enabled ? "true" : "false");
    if (enabled)
      EXPECT_EQ(read_whole(autostart_entry()).value_or("(none)"), entry);
    else
      EXPECT_FALSE(fs::exists(autostart_entry()));
    auto asked = invoke("main", "autostart_enabled");
    ASSERT_TRUE(asked && asked->ok);
    EXPECT_EQ(asked->text, answer->text);
  }

  // A later run leaves the member's choice alone.
  restart();
  auto asked = invoke("main", "autostart_enabled");
  ASSERT_TRUE(asked.has_value()) << "the restarted agent ran no script";
  ASSERT_TRUE(asked->ok) << asked->text;
  EXPECT_EQ(asked->text, "false");
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_EQ(read_whole(data_dir_ / "autostart-initialized"), "1");
}

}  // namespace
