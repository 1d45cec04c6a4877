// The installed agent inside GNOME Shell on Wayland (headless, one virtual monitor, with
// Xwayland), as scripts/with-desktop-session gnome-wayland starts it. The agent runs in the
// session's own home, where the shell reads the extension the agent installs; the shell
// loads it at the next login, which the suite makes by starting the shell anew. Input goes
// through Mutter's remote desktop; a wake from the stand-in logind makes the agent account
// a minute at once.
#include "counting_member.h"
#include "installed_agent.h"
#include "support/child_process.h"
#include "support/test_browser.h"
#include "test_windows.h"

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::test::e2e {
namespace {

using nlohmann::json;

constexpr const char* kUuid = "vesk@vesk.ai";
constexpr const char* kAgentId = "ai.vesk.desktop";
// evdev's left Alt, left Super and R: the panel's shortcut.
constexpr const char* kAltKey = "56";
constexpr const char* kSuperKey = "125";
constexpr const char* kRKey = "19";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A call on the stand-in system bus's logind; its exit code.
int logind(const std::string& path, const std::string& method, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"gdbus",         "call", "--system", "--dest", "org.freedesktop.login1",
                                "--object-path", path,   "--method", method};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv).first;
}

const std::string kSession = "/org/freedesktop/login1/session/" + env_or_empty("XDG_SESSION_ID");

class GnomeWayland : public AgentAmongWindows {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_GNOME_RELOGIN"), nullptr) << "run under scripts/with-desktop-session gnome-wayland";
    InstalledAgent::SetUp();
    use_session_home();
    fs::remove_all(data_dir_);
    fs::create_directories(applications());
  }

  void TearDown() override {
    if (HasFailure()) print_logs("VESK_GNOME_SHELL_LOG");
    AgentAmongWindows::TearDown();
    // Unlocked for the next test, whatever this one left.
    logind(kSession, "org.freedesktop.login1.Session.Unlock");
    wait_until(shield_gone, 30s);
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }

  static fs::path data_home() { return env_or_empty("XDG_DATA_HOME"); }
  static fs::path applications() { return data_home() / "applications"; }
  static fs::path installed_extension() { return data_home() / "gnome-shell" / "extensions" / kUuid; }

  // Whether the running shell has our extension loaded: its object is there on the shell's
  // name (it answers the agent alone).
  static bool extension_answers() {
    auto [rc, out] = run(
        {"gdbus", "introspect", "--session", "--dest", "org.gnome.Shell", "--object-path", "/ai/vesk/desktop/Shell"});
    return rc == 0 && out.find("ai.vesk.desktop.Shell") != std::string::npos;
  }

  // A call of the extension's from a process of the session other than the agent.
  static std::pair<int, std::string> ask_extension_as_another_process() {
    return run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/ai/vesk/desktop/Shell",
                "--method", "ai.vesk.desktop.Shell.FocusedWindow"});
  }

  // The shell's own call for our extension, as its Extensions app makes it.
  static std::pair<int, std::string> shell_extensions(const std::string& method) {
    return run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                "--method", "org.gnome.Shell.Extensions." + method, kUuid});
  }

  static std::string disabled_extensions() {
    return run({"gsettings", "get", "org.gnome.shell", "disabled-extensions"}).second;
  }

  // Ends the shell and starts it anew, as a member's next login; Xwayland's display and
  // its key change with it.
  static void log_in_again() {
    auto [rc, out] = run({env_or_empty("VESK_GNOME_RELOGIN")});
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("DISPLAY=")) setenv("DISPLAY", line.substr(8).c_str(), 1);
      if (line.starts_with("XAUTHORITY=")) setenv("XAUTHORITY", line.substr(11).c_str(), 1);
    }
  }

  static std::string enabled_extensions() {
    return run({"gsettings", "get", "org.gnome.shell", "enabled-extensions"}).second;
  }

  // A first start of the agent installs its extension for the member; the next login loads it.
  void install_through_a_first_start() {
    if (extension_answers()) return;
    start({"--autostart"});
    ASSERT_TRUE(wait_until([] { return fs::exists(installed_extension() / "extension.js"); }, kLimit))
        << "the agent did not install its extension";
    ASSERT_TRUE(wait_until([] { return enabled_extensions().find(kUuid) != std::string::npos; }, kLimit))
        << enabled_extensions();
    stop();
    log_in_again();
    ASSERT_TRUE(wait_until(extension_answers, kLimit)) << "the shell did not load the extension";
  }

  // A key press and release through Mutter.
  static void press_key() { press_keys({kShiftKey}); }

  // Keys held together, in order, then let go, through Mutter.
  static void press_keys(const std::vector<std::string>& codes) {
    std::vector<std::string> argv{VESK_MUTTER_INPUT, "key"};
    argv.insert(argv.end(), codes.begin(), codes.end());
    auto [rc, out] = run(argv);
    ASSERT_EQ(rc, 0) << out;
  }

  // The shell's Eval (the session runs it in unsafe mode): the script's value, as JSON text;
  // none when the shell refused or the script threw.
  static std::optional<std::string> shell_eval(const std::string& script) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                                  g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(bs)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    gboolean ok = FALSE;
    const gchar* value = nullptr;
    g_variant_get(reply, "(b&s)", &ok, &value);
    std::optional<std::string> out;
    if (ok) out = value;
    g_variant_unref(reply);
    return out;
  }

  // Script text that defines veskButton(): our item's button on the bar. An earlier agent's
  // button may linger while the extension takes it away: the newest that shows counts.
  inline static const std::string kFindButton = std::string(R"(
    const veskButton = () => Object.values(Main.panel.statusArea).filter((s) => s._indicator &&
      s._indicator.id === ')") + kAgentId + R"(' && s.visible && s.get_stage()).pop();
  )";

  // The top bar's button of our item, as the AppIndicator extension shows it: its rectangle,
  // whether its menu is open and the menu's items; null when the bar holds no such button.
  static json tray_button() {
    auto value = shell_eval(kFindButton + R"((() => {
      const b = veskButton();
      if (!b) return null;
      const rect = (a) => { const [x, y] = a.get_transformed_position(); const [w, h] = a.get_transformed_size();
        return {x, y, w, h}; };
      // Not yet laid out on the bar: no place to show.
      const r = rect(b);
      if (!(r.w > 0 && r.h > 0 && Number.isFinite(r.x) && Number.isFinite(r.y))) return null;
      return {rect: r, open: b.menu.isOpen,
        items: b.menu._getMenuItems().filter((i) => i.label).map((i) => ({label: i.label.text, rect: rect(i)}))};
    })())");
    if (!value) return nullptr;
    json parsed = json::parse(*value, nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
  }

  // Clicks `count` times on our item's button, or on its menu item `label`, through Mutter's
  // pointer; the point is looked up while the remote-desktop session runs.
  static void click_tray(int count, const std::string& label = "") {
    const std::string target =
        label.empty() ? "b" : "b.menu._getMenuItems().find((i) => i.label && i.label.text === '" + label + "')";
    const std::string script = kFindButton + R"((() => {
      const b = veskButton();
      const t = b ? )" + target +
                               R"( : null;
      if (!t) return '';
      const [x, y] = t.get_transformed_position(); const [w, h] = t.get_transformed_size();
      return `${Math.round(x + w / 2)},${Math.round(y + h / 2)}`;
    })())";
    pointer_click(count, script);
  }

  // Clicks `count` times at the point `script` answers, through Mutter under Wayland; on Xorg
  // the X server's own input is the member's.
  static void pointer_click(int count, const std::string& script) {
    if (env_or_empty("XDG_SESSION_TYPE") != "x11") {
      auto [rc, out] = run({VESK_MUTTER_INPUT, "click", std::to_string(count), script});
      ASSERT_EQ(rc, 0) << out;
      return;
    }
    // Read until two reads 300 ms apart agree: the bar may still be moving its icons (the
    // remote desktop's own indicator comes and goes with each key sent).
    std::string xy, last;
    std::optional<std::string> point;
    wait_until(
        [&] {
          last = xy;
          std::this_thread::sleep_for(300ms);
          point = shell_eval(script);
          const json answer = point ? json::parse(*point, nullptr, false) : json();
          xy = answer.is_string() ? answer.get<std::string>() : "";
          return !xy.empty() && xy == last;
        },
        30s);
    const auto comma = xy.find(',');
    ASSERT_NE(comma, std::string::npos) << point.value_or("the shell found no point");
    auto [rc, out] = run({"xdotool", "mousemove", xy.substr(0, comma), xy.substr(comma + 1), "click", "--repeat",
                          std::to_string(count), "--delay", "120", "1"});
    ASSERT_EQ(rc, 0) << out;
  }

  // Whether the lock screen has gone, its slide away included.
  static bool shield_gone() {
    return shell_eval("!Main.screenShield.active && !Main.screenShield.actor.visible") == "true";
  }

  static bool watcher_present() {
    auto [rc, out] =
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
    return rc == 0 && out.find("true") != std::string::npos;
  }

  // A minute accounted at once, with a key through the compositor before each when `typing`.
  json tick_until(const std::function<bool(const json&)>& done, bool typing) {
    return InstalledAgent::tick_until(done, typing ? std::function<void()>(press_key) : nullptr);
  }

  static std::uint64_t active_seconds(const json& state) { return state.value("today_active_seconds", 0ull); }
  static std::uint64_t idle_seconds(const json& state) { return state.value("today_idle_seconds", 0ull); }
  static std::string last_app(const json& state) {
    return state["last_app"].is_object() ? state["last_app"].value("id", "") : "";
  }

  // Grey pixels in the rectangle `r` of the PNG at `path` that stand out from the black bar:
  // the mark's own, not its coloured dot.
  static int light_grey_pixels(const fs::path& path, const json& r) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(png);
      return -1;
    }
    const int width = cairo_image_surface_get_width(png), height = cairo_image_surface_get_height(png);
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    int count = 0;
    const int x0 = std::max(0, static_cast<int>(r["x"].get<double>()));
    const int y0 = std::max(0, static_cast<int>(r["y"].get<double>()));
    const int x1 = std::min(width, static_cast<int>(r["x"].get<double>() + r["w"].get<double>()));
    const int y1 = std::min(height, static_cast<int>(r["y"].get<double>() + r["h"].get<double>()));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        std::uint32_t px;
        std::memcpy(&px, data + y * stride + x * 4, 4);
        const int red = (px >> 16) & 0xff, green = (px >> 8) & 0xff, blue = px & 0xff;
        if (std::min({red, green, blue}) > 80 && std::max({red, green, blue}) - std::min({red, green, blue}) < 16)
          ++count;
      }
    cairo_surface_destroy(png);
    return count;
  }

  static void shell_screenshot(const std::string& name) {
    const fs::path path = fs::path(VESK_SCREENSHOT_DIR) / (name + ".png");
    fs::remove(path);
    auto [rc, out] = run({"gnome-screenshot", "-f", path.string()});
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(fs::exists(path));
    std::cout << "screenshot: " << path.string() << std::endl;
  }

  // Whether what the member types goes to the panel: the shell's focus window is the agent's,
  // the X server's active window is the panel and its page has the focus. What was wrong,
  // otherwise. (Keys through Mutter's remote desktop reach no Xwayland client here, while the
  // same key through XTEST reaches the page: the state is read instead.)
  std::optional<std::string> panel_lacks_the_keyboard(bool shell_reports_the_front = true) {
    if (shell_reports_the_front) {
      json s = sample_until([](const json& v) { return front_id(v) == kAgentId; }, 20s);
      if (front_id(s) != kAgentId) return "the shell's focus is elsewhere: " + s.dump();
    }
    const auto panel = visible_window(kPanelTitle);
    std::string active;
    if (!wait_until([&] { return (active = first_line(run({"xdotool", "getactivewindow"}).second)) == panel; }, 10s))
      return "the active window is " + active + ", not the panel's " + panel.value_or("(none)");
    // The page hears of the window's focus from the view a little later.
    if (!wait_until(
            [&] {
              auto focused = run_script("main", "return String(document.hasFocus());");
              return focused && focused->text == "true";
            },
            10s))
      return "the panel's page has no focus";
    return std::nullopt;
  }

  // Opens the panel in every way a member can while the window titled `other` (of app
  // `other_id`) has the focus and the member types in it; after each the panel must have the
  // keyboard, and a click on the other window must hide it. Screenshots are named `shot_prefix`
  // and the way.
  void open_the_panel_every_way(const std::string& other, const std::string& other_id, bool shell_reports_the_front,
                                const std::string& shot_prefix) {
    vesk::test::FakeNotificationServer server;
    ASSERT_TRUE(server.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
    start({"--autostart"});
    ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
    if (shell_reports_the_front) {
      json s = sample_until([&](const json& v) { return front_id(v) == other_id; });
      ASSERT_EQ(front_id(s), other_id) << s.dump();
    }

    // The notice to click: the service ends the sign-in.
    auto notice_id = [&]() -> std::optional<std::uint32_t> {
      service_.on("GET", "/api/v1/status", vesk::test::json_reply(R"({"error":"token expired"})", 401));
      auto refreshed = invoke("main", "status_refresh", R"({"forced": true})");
      if (!refreshed || !server.wait_for_calls(1, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)))
        return std::nullopt;
      return server.calls().front().id;
    };

    const std::vector<std::pair<std::string, std::function<void()>>> ways = {
        {"open_vesk",
         [&] {
           // A click that lands while the bar still settles the double click's menu opens none.
           ASSERT_TRUE(wait_until([&] {
             click_tray(1);
             return wait_until([&] { return tray_button().value("open", false); }, 5s);
           })) << "no menu";
           click_tray(1, "Open Vesk");
         }},
        {"double_click", [&] { click_tray(2); }},
        {"applications_entry",
         [&] {
           run_as_member({"gio", "launch", (applications() / "ai.vesk.desktop.desktop").string()});
         }},
        {"focus_link",
         [&] {
           auto armed = await_answer(send_request("arm-focus-link", ""));
           ASSERT_TRUE(armed && armed->ok);
           run_as_member({"xdg-open", "vesk://focus"});
         }},
        {"shortcut",
         [&] {
           press_keys({kAltKey, kSuperKey, kRKey});
         }},
        {"notice_click",
         [&] {
           auto id = notice_id();
           ASSERT_TRUE(id) << "no notice";
           ASSERT_TRUE(server.invoke_action(*id));
         }},
    };
    for (const auto& [name, open] : ways) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(visible_window(kPanelTitle)) << "the panel shows before";
      // The member was typing in the app in front.
      press_key();
      open();
      if (!wait_until([&] { return visible_window(kPanelTitle).has_value(); })) {
        shell_screenshot(shot_prefix + name + "_without_a_panel");
        FAIL() << "no panel";
      }
      const auto lacks = panel_lacks_the_keyboard(shell_reports_the_front);
      EXPECT_FALSE(lacks) << "the panel has no keyboard focus: " << lacks.value_or("");
      shell_screenshot(shot_prefix + name);

      click_window(other);
      EXPECT_TRUE(wait_until([&] { return !visible_window(kPanelTitle).has_value(); }))
          << "a click on another window left the panel";
      if (shell_reports_the_front) {
        json s = sample_until([&](const json& v) { return front_id(v) == other_id; });
        EXPECT_EQ(front_id(s), other_id) << s.dump();
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
    if (const char* log = std::getenv("VESK_GNOME_SHELL_LOG")) {
      EXPECT_EQ(read_whole(log).value_or("").find("timestamp of 0"), std::string::npos)
          << "the shell saw a request for the focus without a time";
    }
  }

  // Clicks through Mutter near the lower left corner of the window titled `title`, away from
  // the panel under the top bar's item.
  static void click_window(const std::string& title) {
    const std::string script = R"((() => {
      const w = global.get_window_actors().map((a) => a.meta_window).find((m) => m.get_title() === ')" +
                               title + R"(');
      if (!w) return '';
      const r = w.get_frame_rect();
      return `${Math.round(r.x + 40)},${Math.round(r.y + r.height - 40)}`;
    })())";
    pointer_click(1, script);
  }

  CountingMember member_;
};

// First in the suite: the shell has not seen the extension yet.
TEST_F(GnomeWayland, BeforeItsExtensionIsLoadedAMinuteCountsByIdleTimeAlone) {
  if (extension_answers()) {
    fs::remove_all(installed_extension());
    log_in_again();
  }
  ASSERT_FALSE(extension_answers());
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  install_entry(kNativeId, kNativeName);
  open_window(kNativeId, "Native window", "wayland");
  start({"--autostart"});

  // The agent installs the form of this shell and turns it on, beside what was on.
  ASSERT_TRUE(wait_until([] { return enabled_extensions().find(kUuid) != std::string::npos; }, kLimit))
      << enabled_extensions();
  EXPECT_NE(enabled_extensions().find("ubuntu-appindicators@ubuntu.com"), std::string::npos) << enabled_extensions();
  const auto metadata =
      json::parse(read_whole(installed_extension() / "metadata.json").value_or("null"), nullptr, false);
  ASSERT_TRUE(metadata.is_object());
  EXPECT_EQ(metadata["uuid"], kUuid);
  EXPECT_EQ(metadata["shell-version"], json({"43", "44"}));
  // Not before the next login.
  EXPECT_FALSE(extension_answers());

  // A native window in front, which Xwayland does not see: unknown, not "no front app".
  json s = sample_until([](const json& v) { return v["front_app_unknown"] == true; });
  EXPECT_EQ(s["front_app_unknown"], true) << s.dump();
  EXPECT_TRUE(s["front_app"].is_null()) << s.dump();
  EXPECT_EQ(s["screen_locked"], false) << s.dump();
  shell_screenshot("gnome_wayland_before_the_extension");

  // The member types: the minute counts, with no app for it.
  json state = tick_until([](const json& st) { return active_seconds(st) > CountingMember::kCountedBefore; }, true);
  EXPECT_GT(active_seconds(state), CountingMember::kCountedBefore) << state.dump();
  EXPECT_EQ(last_app(state), "") << state.dump();
  EXPECT_TRUE(state["current_hint"].is_null()) << state.dump();
}

TEST_F(GnomeWayland, TheFrontAppComesThroughTheExtension) {
  // Desktop files the shell reads at its start.
  install_entry(kNativeId, kNativeName);
  install_entry(kXId, kXName);
  install_through_a_first_start();

  // The welcome window is the agent's own.
  start();
  json s = sample_until([](const json& v) { return front_id(v) == "ai.vesk.desktop"; });
  EXPECT_EQ(front_id(s), "ai.vesk.desktop") << s.dump();
  stop();

  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  open_window(kNativeId, "Native window", "wayland");
  start({"--autostart"});
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kNativeName);
  EXPECT_EQ(s["front_app_unknown"], false);
  EXPECT_EQ(s["on_console"], true);
  shell_screenshot("gnome_wayland_native_window_in_front");

  // The member types in it: a counted minute of that app.
  json state = tick_until(
      [](const json& st) { return active_seconds(st) > CountingMember::kCountedBefore && last_app(st) == kNativeId; },
      true);
  EXPECT_EQ(last_app(state), kNativeId) << state.dump();
  EXPECT_GT(active_seconds(state), CountingMember::kCountedBefore) << state.dump();

  // An X window under Xwayland moves it.
  open_window(kXId, "X window", "x11");
  s = sample_until([](const json& v) { return front_id(v) == kXId; });
  ASSERT_EQ(front_id(s), kXId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kXName);
  shell_screenshot("gnome_wayland_x_window_in_front");
  state = tick_until([](const json& st) { return last_app(st) == kXId; }, true);
  EXPECT_EQ(last_app(state), kXId) << state.dump();

  // Closing it gives the native window focus again.
  windows_.pop_back();
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();
}

// The X11 apps that XFCE and GNOME on Xorg book by their entries, here on Xwayland through
// the extension: the same ids and names.
TEST_F(GnomeWayland, AnX11AppIsBookedUnderItsDesktopEntrysName) {
  // Desktop files the shell reads at its start.
  install_entry_named_apps();
  install_through_a_first_start();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start({"--autostart"});
  expect_entry_named_apps_booked(
      press_key, [](const std::string& name) { shell_screenshot("gnome_wayland_entry_named_" + name); });
}

TEST_F(GnomeWayland, ALockThroughLogindStopsCountingAndTheUnlockResumes) {
  install_entry(kNativeId, kNativeName);
  install_through_a_first_start();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  ASSERT_NO_FATAL_FAILURE(start_over_the_native_window());
  json state = tick_until([](const json& st) { return active_seconds(st) > CountingMember::kCountedBefore; }, true);
  ASSERT_GT(active_seconds(state), CountingMember::kCountedBefore) << state.dump();

  // logind asks the shell to lock; the shell's screen shield comes up and says so to logind.
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Lock"), 0);
  json s = sample_until([](const json& v) { return v["screen_locked"] == true; });
  ASSERT_EQ(s["screen_locked"], true) << s.dump();

  // Typing at the lock screen counts no work.
  const std::uint64_t active = active_seconds(state);
  const std::uint64_t idle = idle_seconds(state);
  state = tick_until([&](const json& st) { return idle_seconds(st) > idle; }, true);
  EXPECT_EQ(active_seconds(state), active) << state.dump();
  EXPECT_EQ(state["last_pause_reason"], "unfocused") << state.dump();
  shell_screenshot("gnome_wayland_locked");

  // A locker that does not tell logind: the shell's screen saver still says it is active.
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.SetLockedHint", {"false"}), 0);
  s = sample();
  EXPECT_EQ(s["screen_locked"], true) << s.dump();

  // The unlock: counting resumes in the window in front.
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Unlock"), 0);
  s = sample_until([](const json& v) { return v["screen_locked"] == false && front_id(v) == kNativeId; });
  ASSERT_EQ(s["screen_locked"], false) << s.dump();
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();
  state = tick_until([&](const json& st) { return active_seconds(st) > active; }, true);
  EXPECT_GT(active_seconds(state), active) << state.dump();
  shell_screenshot("gnome_wayland_unlocked");
}

// No client can grab keys on Wayland: the shell binds the panel's key for our extension and
// tells the agent, whichever window has focus.
TEST_F(GnomeWayland, ThePanelShortcutComesThroughTheExtension) {
  install_entry(kNativeId, kNativeName);
  install_through_a_first_start();
  write_signed_in_member();
  ASSERT_NO_FATAL_FAILURE(start_over_the_native_window());
  ASSERT_FALSE(visible_window(kPanelTitle));

  press_keys({kAltKey, kSuperKey, kRKey});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
  json s = sample_until([](const json& v) { return front_id(v) == "ai.vesk.desktop"; });
  EXPECT_EQ(front_id(s), "ai.vesk.desktop") << "the panel did not take the focus: " << s.dump();
  auto painted = run_script("main", R"(
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return 'painted';)");
  EXPECT_TRUE(painted && painted->ok);
  shell_screenshot("gnome_wayland_panel_from_the_shortcut");

  // Pressed again while the member looks at it: the panel goes, the native window has the
  // focus again.
  press_keys({kAltKey, kSuperKey, kRKey});
  EXPECT_TRUE(wait_until([&] { return !visible_window(kPanelTitle).has_value(); })) << "the shortcut left the panel";
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

// The lock screen turns user extensions off and on again: the extension finds the running
// agent again, and the shortcut still reaches it.
TEST_F(GnomeWayland, AfterALockThePanelShortcutStillComesThroughTheExtension) {
  install_entry(kNativeId, kNativeName);
  install_through_a_first_start();
  write_signed_in_member();
  ASSERT_NO_FATAL_FAILURE(start_over_the_native_window());

  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Lock"), 0);
  json s = sample_until([](const json& v) { return v["screen_locked"] == true; });
  ASSERT_EQ(s["screen_locked"], true) << s.dump();
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Unlock"), 0);
  ASSERT_TRUE(wait_until(extension_answers)) << "the extension did not come back";
  ASSERT_FALSE(visible_window(kPanelTitle));

  // Right after the unlock, before any sample asks the extension again. The remote desktop
  // may refuse input while the shield goes: pressed again then.
  EXPECT_TRUE(wait_until(
      [&] {
        run({VESK_MUTTER_INPUT, "key", kAltKey, kSuperKey, kRKey});
        return wait_until([&] { return visible_window(kPanelTitle).has_value(); }, 3s);
      },
      30s))
      << "the shortcut showed no panel after the unlock";
  shell_screenshot("gnome_wayland_panel_from_the_shortcut_after_a_lock");
}

// The extension calls the item's Activate on a double click: it shows the panel, and hides it
// when it shows.
TEST_F(GnomeWayland, ADoubleClickOnTheItemTogglesThePanel) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
  ASSERT_FALSE(visible_window(kPanelTitle));
  click_tray(2);
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
  shell_screenshot("gnome_wayland_panel_from_a_double_click");
  click_tray(2);
  EXPECT_TRUE(wait_until([&] { return !visible_window(kPanelTitle).has_value(); })) << "the panel stayed";
}

// The AppIndicator extension shows the item in the top bar; clicks come through Mutter's
// pointer at the button's place, looked up each time.
TEST_F(GnomeWayland, TheItemShowsInTheTopBarAndItsMenuWorks) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start({"--autostart"});
  json button;
  ASSERT_TRUE(wait_until([&] { return !(button = tray_button()).is_null(); })) << "no item in the top bar";
  // On the bar, at its right.
  EXPECT_LT(button["rect"]["y"].get<double>(), 32) << button.dump();
  EXPECT_GT(button["rect"]["x"].get<double>(), 640) << button.dump();
  // The shell tints the symbolic mark with the bar's light foreground. The bar's icons move
  // while a remote-desktop session's button comes or goes: the place is read after the shot.
  EXPECT_TRUE(wait_until([&] {
    shell_screenshot("gnome_wayland_item_in_the_top_bar");
    const json now = tray_button();
    return now.is_object() &&
           light_grey_pixels(fs::path(VESK_SCREENSHOT_DIR) / "gnome_wayland_item_in_the_top_bar.png", now["rect"]) > 20;
  })) << "the mark does not read on the bar";

  // One click opens its menu, read through the extension.
  click_tray(1);
  ASSERT_TRUE(wait_until([&] { return (button = tray_button()).value("open", false); })) << button.dump();
  std::vector<std::string> labels;
  ASSERT_TRUE(wait_until([&] {
    labels.clear();
    const json now = tray_button();
    if (now.is_object())
      for (const auto& item : now["items"]) labels.push_back(item["label"]);
    return std::find(labels.begin(), labels.end(), "Open Vesk") != labels.end();
  })) << json(labels).dump()
      << " "
      << shell_eval(R"(Object.values(Main.panel.statusArea).filter((s) => s._indicator).map((s) => [s._indicator.id,
           s._indicator.menuPath, s._menuClient ? s._menuClient.isReady : 'no client',
           s.menu._getMenuItems().map((i) => i.constructor.name + ':' + (i.label ? i.label.text : ''))]))")
             .value_or("(no answer)");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Quit Vesk"), labels.end()) << json(labels).dump();
  shell_screenshot("gnome_wayland_item_menu_open");

  // Its first choice shows the panel.
  ASSERT_FALSE(visible_window(kPanelTitle));
  click_tray(1, "Open Vesk");
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the menu showed no panel";
  EXPECT_FALSE(tray_button().value("open", true));
}

// The AppIndicator extension names our button after the item's descriptions, which is what a
// screen reader says, and reads them again at each new icon: the name follows the member's
// state, and the shell logs no error of the item's as it reads them.
TEST_F(GnomeWayland, TheItemsButtonSaysItsStateToAScreenReaderAndTheShellLogsNoErrorForIt) {
  const std::string log = env_or_empty("VESK_GNOME_SHELL_LOG");
  ASSERT_FALSE(log.empty());
  const std::size_t logged_before = read_whole(log).value_or("").size();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
  const auto button = [] {
    const json answer = json::parse(shell_eval(kFindButton + R"((() => { const b = veskButton();
      if (!b) return null;
      const label = b._labelBin && b._box.contains(b._labelBin) ? b._label.get_text() : '';
      return {name: b.get_accessible_name(), icon: b._indicator._proxy.IconName, label}; })())")
                                        .value_or("null"),
                                    nullptr, false);
    return answer.is_object() ? answer : json::object();
  };
  const auto name_becomes = [&](const std::string& name) {
    json seen;
    const bool done = wait_until([&] { return (seen = button()).value("name", "") == name; });
    EXPECT_TRUE(done) << "the button is named " << seen.dump() << ", not \"" << name << "\"";
    return seen;
  };
  // The counted time stands beside the mark, which the name leaves out: a reader says the
  // label on its own.
  const json counting = name_becomes("Vesk, counting");
  EXPECT_TRUE(std::regex_match(counting.value("label", ""), std::regex(R"(1h 3\dm)"))) << counting.dump();

  auto answer = invoke("main", "break_start");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
  name_becomes("Vesk, on a break");

  // Signed out, the icon changes too: the extension reads the icon anew with its description.
  answer = invoke("main", "auth_disconnect");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
  const json signed_out = name_becomes("Vesk, signed out");
  EXPECT_EQ(signed_out.value("icon", ""), "ai.vesk.desktop-signed-out-symbolic") << signed_out.dump();
  EXPECT_EQ(signed_out.value("label", "?"), "") << signed_out.dump();
  shell_screenshot("gnome_wayland_item_signed_out");

  const std::string logged = read_whole(log).value_or("").substr(logged_before);
  EXPECT_EQ(logged.find("AccessibleDesc"), std::string::npos) << logged;
}

// User extensions are off in the lock screen: the tray's watcher goes with them, and the item
// registers with the new one after the unlock.
TEST_F(GnomeWayland, AfterALockTheItemRegistersAgain) {
  write_signed_in_member();
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Lock"), 0);
  ASSERT_TRUE(wait_until([] { return !watcher_present(); })) << "the watcher stayed through the lock";
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Unlock"), 0);
  ASSERT_TRUE(wait_until(watcher_present)) << "no watcher after the unlock";
  EXPECT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "the item did not come back";
  // The item comes back while the shield still slides away over it.
  ASSERT_TRUE(wait_until(shield_gone)) << "the lock screen stayed";
  shell_screenshot("gnome_wayland_item_after_the_unlock");
  // The item still works.
  click_tray(2);
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
}

// Debian's GNOME comes without the AppIndicator extension: no watcher ever appears, the shell's
// own notice tells the member how to reach Vesk, and the applications entry shows the panel.
TEST_F(GnomeWayland, WithoutTheAppIndicatorExtensionANoticeTellsAndTheEntryShowsThePanel) {
  const std::string enabled = enabled_extensions();
  struct Restore {
    std::string list;
    ~Restore() {
      run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", list});
      log_in_again();
    }
  } restore{enabled};
  ASSERT_EQ(run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", "[]"}).first, 0);
  log_in_again();
  ASSERT_FALSE(watcher_present());

  // Debian 12's shell has no notification server of its own here (its org.gnome.Shell.Notifications
  // helper needs gjs, which the shell does not pull in): a stand-in takes the notice.
  vesk::test::FakeNotificationServer server;
  ASSERT_TRUE(server.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  write_signed_in_member();
  start({"--autostart"});
  expect_no_menu_bar_notice(server);

  // The entry the notice points at, launched as the shell's application list does.
  ASSERT_FALSE(visible_window(kPanelTitle));
  run_as_member({"gio", "launch", (applications() / "ai.vesk.desktop.desktop").string()});
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the launch showed no panel";
  shell_screenshot("gnome_wayland_panel_from_the_applications_entry");
}

// The extension answers the agent's process alone and tells only it of a change, never with a
// title: another process of the session that asks gets an error, one that listens for the
// extension's signals hears none, and a monitor of the whole bus sees no title go by.
TEST_F(GnomeWayland, TheExtensionAnswersTheAgentAloneAndSendsNoTitle) {
  install_entry(kNativeId, kNativeName);
  install_entry(kXId, kXName);
  install_through_a_first_start();
  write_signed_in_member();
  open_window(kNativeId, "Native window", "wayland");

  // No agent runs.
  auto [rc, out] = ask_extension_as_another_process();
  EXPECT_NE(rc, 0) << out;
  EXPECT_EQ(out.find("wm-class"), std::string::npos) << out;

  const fs::path listened = root_ / "listener.log", monitored = root_ / "monitor.log";
  Child listener({"sh", "-c", "exec gdbus monitor --session --dest org.gnome.Shell >'" + listened.string() + "' 2>&1"});
  Child monitor({"sh", "-c",
                 "exec dbus-monitor --session \"type='signal',interface='ai.vesk.desktop.Shell'\" >'" +
                     monitored.string() + "' 2>&1"});
  ASSERT_TRUE(wait_until([&] { return read_whole(listened).value_or("").find("owned by") != std::string::npos; }))
      << read_whole(listened).value_or("");

  start({"--autostart"});
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  open_window(kXId, "Inbox - private subject line", "x11");
  s = sample_until([](const json& v) { return front_id(v) == kXId; });
  ASSERT_EQ(front_id(s), kXId) << s.dump();
  windows_.pop_back();
  s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  EXPECT_EQ(front_id(s), kNativeId) << s.dump();

  // The agent runs: still no answer to another process.
  auto [rc_running, out_running] = ask_extension_as_another_process();
  EXPECT_NE(rc_running, 0) << out_running;
  EXPECT_EQ(out_running.find(kNativeId), std::string::npos) << out_running;

  const std::string all = read_whole(monitored).value_or("");
  const std::string heard = read_whole(listened).value_or("");
  // The changes went by, each to one connection of the agent's, none with a title.
  EXPECT_NE(all.find("member=FocusChanged"), std::string::npos) << all;
  EXPECT_EQ(all.find("private subject line"), std::string::npos) << all;
  EXPECT_EQ(all.find("title"), std::string::npos) << all;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("member=FocusChanged") != std::string::npos) {
      EXPECT_EQ(line.find("(null destination)"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(heard.find("FocusChanged"), std::string::npos) << heard;
  shell_screenshot("gnome_wayland_extension_answers_the_agent_alone");
}

// Turned on once, at its first install: the member's switch in the Extensions app, and its
// removal, stand at every later start, and the agent says what is lost with it.
TEST_F(GnomeWayland, TheMembersChoiceOfTheExtensionStands) {
  struct Restore {
    ~Restore() {
      run({"gsettings", "set", "org.gnome.shell", "disabled-extensions", "[]"});
      log_in_again();
    }
  } restore;
  install_through_a_first_start();
  start({"--autostart"});
  // It remembers its install.
  EXPECT_TRUE(wait_until([&] { return fs::exists(data_dir_ / "gnome-extension-installed"); }, 30s));
  stop();

  // Off in the Extensions app, which asks the shell.
  auto [rc, out] = shell_extensions("DisableExtension");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(wait_until([] { return disabled_extensions().find(kUuid) != std::string::npos; }))
      << disabled_extensions();
  start({"--autostart"});
  const std::string off =
      "gnome shell extension: turned off in Extensions; without it the front app of native Wayland windows is "
      "unknown, and the panel shortcut works only while an X window has focus";
  EXPECT_TRUE(wait_until([&] { return log_has_line(off); })) << read_whole(log_).value_or("");
  stop();
  EXPECT_NE(disabled_extensions().find(kUuid), std::string::npos) << disabled_extensions();
  EXPECT_EQ(enabled_extensions().find(kUuid), std::string::npos) << enabled_extensions();

  // Removed: it stays removed.
  std::tie(rc, out) = shell_extensions("UninstallExtension");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_FALSE(fs::exists(installed_extension()));
  start({"--autostart"});
  const std::string removed =
      "gnome shell extension: removed, not installed again; without it the front app of native Wayland windows is "
      "unknown, and the panel shortcut works only while an X window has focus";
  EXPECT_TRUE(wait_until([&] { return log_has_line(removed); })) << read_whole(log_).value_or("");
  stop();
  EXPECT_FALSE(fs::exists(installed_extension()));
  EXPECT_EQ(enabled_extensions().find(kUuid), std::string::npos) << enabled_extensions();
}

TEST_F(GnomeWayland, IdleTimeFollowsInputThroughTheRemoteDesktop) {
  start();
  const auto pressed = Clock::now();
  press_key();
  json s = sample_until([](const json& v) { return idle_of(v).value_or(1e9) < 5; });
  ASSERT_LT(idle_of(s).value_or(1e9), 5) << s.dump();

  // A minute without input.
  s = sample_a_quiet_minute(pressed);
  ASSERT_GT(idle_of(s).value_or(0), 60) << s.dump();

  // A key brings it back below a minute.
  press_key();
  s = sample_until([](const json& v) { return idle_of(v).value_or(1e9) < 5; }, 30s);
  EXPECT_LT(idle_of(s).value_or(1e9), 5) << s.dump();
  shell_screenshot("gnome_wayland_idle_ended_by_a_key");
}

// Chrome's native Wayland window (Debian's chromium started as Chrome) through our shell
// extension, which gives its process: the extension in the browser answers for it, and the
// minute carries the tab's site and title.
TEST_F(GnomeWayland, AWaylandBrowserWindowsTabReachesTheMinute) {
  install_through_a_first_start();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  std::ofstream(data_dir_ / "settings.json") << R"({"browserExplainerAcknowledged":true})";
  service_.on("GET", "/w",
              FakeReply{.headers = {{"Content-Type", "text/html"}},
                        .body = "<!doctype html><title>Wayland page</title><p>Wayland page"});
  // Chrome has run for the member before: its folder is there for the host's manifest.
  const fs::path config = env_or_empty("XDG_CONFIG_HOME");
  fs::create_directories(config / "google-chrome");
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(config / "google-chrome" / "NativeMessagingHosts" / "ai.vesk.desktop.json");
  })) << "the agent wrote no host manifest";

  // The browser speaks Wayland on the session's display and finds the agent in the member's
  // runtime folder.
  const fs::path bundle = fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path();
  std::string wayland = env_or_empty("WAYLAND_DISPLAY");
  if (!wayland.starts_with('/')) wayland = env_or_empty("XDG_RUNTIME_DIR") + "/" + wayland;
  TestBrowser browser(
      BrowserLaunch{.user_data = config / "google-chrome",
                    .extension = bundle / "Contents" / "Resources" / "browser-extension",
                    .extra = {"--ozone-platform=wayland", service_.url() + "/w"},
                    .log = root_ / "browser.log",
                    .env = {"XDG_RUNTIME_DIR=" + (root_ / "run").string(), "WAYLAND_DISPLAY=" + wayland}});
  ASSERT_GT(browser.pid(), 0);
  json s = sample_until([](const json& v) { return front_id(v) == "google-chrome"; });
  ASSERT_EQ(front_id(s), "google-chrome") << s.dump() << read_whole(root_ / "browser.log").value_or("");
  // Meta's client type 0: a native Wayland window, not Xwayland's.
  std::optional<std::string> client;
  EXPECT_TRUE(wait_until([&] {
    client = shell_eval("global.display.focus_window ? global.display.focus_window.get_client_type() : -1");
    return client == "0";
  })) << "not a native Wayland window: "
      << client.value_or("(no answer)");
  shell_screenshot("gnome_wayland_browser_in_front");

  // The hint's fields are null until the tab is read.
  const auto hint = [](const json& st, const char* field) {
    if (!st.contains("current_hint")) return std::string();
    const json& h = st["current_hint"];
    return h.is_object() && h.contains(field) && h[field].is_string() ? h[field].get<std::string>() : std::string();
  };
  json state = tick_until([&](const json& st) { return hint(st, "page_title") == "Wayland page"; }, true);
  EXPECT_EQ(hint(state, "domain"), "127.0.0.1") << state.dump();
  EXPECT_EQ(hint(state, "page_title"), "Wayland page") << state.dump();
}

// Every way of opening the panel gives it the keyboard (GNOME refuses a request for the focus
// without a time), and a click on another window then hides it.
TEST_F(GnomeWayland, ThePanelTakesTheKeyboardFromEveryWayOfOpeningItAndAClickElsewhereHidesIt) {
  install_entry(kNativeId, kNativeName);
  install_through_a_first_start();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  open_window(kNativeId, "Native window", "wayland");
  open_the_panel_every_way("Native window", kNativeId, true, "gnome_wayland_panel_focused_from_");
}

// Each file the agent reads from its bundle is there, as the install lays it out.
TEST_F(GnomeWayland, TheInstalledBundleHoldsEveryFileTheAgentReads) {
  const fs::path bundle = fs::path(VESK_E2E_AGENT).parent_path().parent_path().parent_path();
  std::istringstream lines(read_whole(VESK_BUNDLE_FILES).value_or(""));
  int files = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    ++files;
    EXPECT_GT(fs::exists(bundle / line) ? fs::file_size(bundle / line) : 0u, 0u) << line;
  }
  EXPECT_GT(files, 10);
}

// Pixels of the mark's lime in the rectangle x0..x1, y0..y1 of the PNG at `path`.
int lime_pixels(const fs::path& path, int x0, int y0, int x1, int y1) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return -1;
  }
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  x1 = std::min(x1, cairo_image_surface_get_width(png));
  y1 = std::min(y1, cairo_image_surface_get_height(png));
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const int red = (px >> 16) & 0xff, green = (px >> 8) & 0xff, blue = px & 0xff;
      if (green > 190 && red > 130 && red < green - 15 && blue < 120) ++count;
    }
  cairo_surface_destroy(png);
  return count;
}

// GNOME's banner shows a notice's own icon or image and nothing of the desktop entry. Debian's
// shell takes notices through a gjs service, which the session lacks: the test hands the
// agent's call on to the daemon inside the shell, as that service does.
TEST_F(GnomeWayland, TheBannerOfANoticeCarriesTheMark) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  vesk::test::FakeNotificationServer server;
  ASSERT_TRUE(server.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  start({"--autostart"});
  // The item on the bar: the menu-bar loop has had its turn with the member signed in, so the
  // expiry from now on is one it sees happen.
  ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
  ASSERT_TRUE(wait_until([&] {
    auto state = invoke("main", "engine_state");
    return state && state->ok && json::parse(state->text, nullptr, false).value("running", false);
  })) << "the member does not count";
  service_.on("GET", "/api/v1/status", vesk::test::json_reply(R"({"error":"token expired"})", 401));
  // Asked again until the agent has seen the sign-in end.
  ASSERT_TRUE(wait_until([&] {
    (void)invoke("main", "status_refresh", R"({"forced": true})");
    return server.wait_for_calls(1, std::chrono::milliseconds(5000));
  })) << "no notice";
  const auto call = server.calls().front();
  const fs::path mark = fs::path(VESK_E2E_AGENT).parent_path().parent_path() / "Resources" / "vesk.png";
  EXPECT_EQ(call.app_icon, mark.string());
  ASSERT_TRUE(fs::exists(call.app_icon)) << call.app_icon;

  // The shell's own banner for a session as root holds the place until it goes.
  ASSERT_TRUE(shell_eval("Main.messageTray.getSources().forEach((s) => s.destroy()); true"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The service adds the sender's pid; the shell finds the app by it.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_uint32(static_cast<guint32>(pid_)));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), 0u, call.app_icon.c_str(), call.summary.c_str(),
                    call.body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);

  // The banner comes down from the top bar, in the middle of the screen.
  const fs::path shot = fs::path(VESK_SCREENSHOT_DIR) / "gnome_wayland_banner_with_the_mark.png";
  EXPECT_TRUE(wait_until([&] {
    shell_screenshot("gnome_wayland_banner_with_the_mark");
    return lime_pixels(shot, 340, 32, 940, 200) > 10;
  })) << "the banner shows no mark";
}

// The same shell on Xorg, as scripts/with-desktop-session gnome-x11 starts it: the suite
// gnome_x11_e2e runs these alone, and under Wayland they are skipped. The agent grabs its
// shortcut on the X server there; the shell still places and focuses the panel.
class GnomeXorg : public GnomeWayland {
 protected:
  void SetUp() override {
    if (env_or_empty("XDG_SESSION_TYPE") != "x11") GTEST_SKIP() << "run under scripts/with-desktop-session gnome-x11";
    InstalledAgent::SetUp();
    use_session_home();
    fs::remove_all(data_dir_);
    fs::create_directories(applications());
  }
};

TEST_F(GnomeXorg, ThePanelTakesTheKeyboardFromEveryWayOfOpeningItAndAClickElsewhereHidesIt) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  open_window(kXId, "Other window", "x11");
  open_the_panel_every_way("Other window", kXId, false, "gnome_x11_panel_focused_from_");
}

TEST_F(GnomeXorg, AnX11AppIsBookedUnderItsDesktopEntrysName) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start_with_entry_named_apps(press_key,
                              [](const std::string& name) { shell_screenshot("gnome_x11_entry_named_" + name); });
}

// The shortcut pressed again while the panel has the keyboard hides it.
TEST_F(GnomeXorg, TheShortcutShowsAndHidesThePanel) {
  write_signed_in_member();
  open_window(kXId, "Other window", "x11");
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return !tray_button().is_null(); })) << "no item in the top bar";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    press_key();
    press_keys({kAltKey, kSuperKey, kRKey});
    ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
    const auto lacks = panel_lacks_the_keyboard(false);
    EXPECT_FALSE(lacks) << "the panel has no keyboard focus: " << lacks.value_or("");
    press_keys({kAltKey, kSuperKey, kRKey});
    EXPECT_TRUE(wait_until([&] { return !visible_window(kPanelTitle).has_value(); })) << "the shortcut left the panel";
  }
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

// A member who also logs in on Wayland has our extension on under Xorg too: there the shell
// must not take Alt+Super+R, or the agent's X grab never fires. Last of the suite, since the
// extension stays on for the rest of the session.
TEST_F(GnomeXorg, WithTheExtensionOnTheShortcutComesThroughTheXGrab) {
  // The extension as the agent installs it at a login on Wayland: the bundle's form for
  // shell 43, naming the installed agent, turned on; loaded at the next login.
  const fs::path bundled =
      fs::path(VESK_E2E_AGENT).parent_path().parent_path() / "Resources" / "gnome-shell" / "legacy";
  fs::create_directories(installed_extension());
  fs::copy(bundled, installed_extension(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::ofstream(installed_extension() / "agent-executable") << fs::canonical(VESK_E2E_AGENT).string();
  ASSERT_EQ(run({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                 std::string("['ubuntu-appindicators@ubuntu.com', '") + kUuid + "']"})
                .first,
            0);
  log_in_again();
  ASSERT_TRUE(wait_until(extension_answers, kLimit)) << "the shell did not load the extension";

  write_signed_in_member();
  open_window(kXId, "Other window", "x11");
  start({"--autostart"});
  ASSERT_TRUE(sample().is_object()) << "the agent did not answer";
  ASSERT_FALSE(visible_window(kPanelTitle));
  press_keys({kAltKey, kSuperKey, kRKey});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
  shell_screenshot("gnome_xorg_panel_from_the_shortcut_with_the_extension_on");
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

}  // namespace
}  // namespace vesk::test::e2e
