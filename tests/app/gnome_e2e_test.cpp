// The installed agent inside GNOME Shell on Wayland (headless, one virtual monitor, with
// Xwayland), as scripts/with-desktop-session gnome-wayland starts it. The agent runs in the
// session's own home, where the shell reads the extension the agent installs; the shell
// loads it at the next login, which the suite makes by starting the shell anew. Input goes
// through Mutter's remote desktop; a wake from the stand-in logind makes the agent account
// a minute at once.
#include "counting_member.h"
#include "installed_agent.h"
#include "test_windows.h"
#include "support/child_process.h"

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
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

class GnomeWayland : public InstalledAgent {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_GNOME_RELOGIN"), nullptr) << "run under scripts/with-desktop-session gnome-wayland";
    InstalledAgent::SetUp();
    use_session_home();
    fs::remove_all(data_dir_);
    fs::create_directories(applications());
  }

  void TearDown() override {
    windows_.clear();
    if (HasFailure()) {
      if (const char* log = std::getenv("VESK_GNOME_SHELL_LOG"))
        std::cerr << "GNOME Shell's log:\n" << read_file(log).value_or("(none)") << "\n";
    }
    InstalledAgent::TearDown();
    // Unlocked for the next test, whatever this one left.
    logind(kSession, "org.freedesktop.login1.Session.Unlock");
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }

  static fs::path data_home() { return env_or_empty("XDG_DATA_HOME"); }
  static fs::path applications() { return data_home() / "applications"; }
  static fs::path installed_extension() { return data_home() / "gnome-shell" / "extensions" / kUuid; }

  // The desktop entry of an application the member has installed.
  static void install_entry(const std::string& id, const std::string& name) {
    std::ofstream(applications() / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
  }

  // Whether the running shell has our extension loaded: it answers on the shell's name.
  static bool extension_answers() {
    return run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/ai/vesk/desktop/Shell",
                "--method", "ai.vesk.desktop.Shell.FocusedWindow"})
               .first == 0;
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

  // A window of application `id` on the GDK backend `backend` ("wayland" or "x11").
  void open_window(const std::string& id, const std::string& title, const std::string& backend) {
    std::vector<std::string> argv{"env",
                                  "GDK_BACKEND=" + backend,
                                  "DISPLAY=" + env_or_empty("DISPLAY"),
                                  "XAUTHORITY=" + env_or_empty("XAUTHORITY"),
                                  VESK_TEST_WINDOW,
                                  id,
                                  title};
    windows_.push_back(std::make_unique<Child>(argv));
    ASSERT_TRUE(windows_.back()->started());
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
      const t = b ? )" + target + R"( : null;
      if (!t) return '';
      const [x, y] = t.get_transformed_position(); const [w, h] = t.get_transformed_size();
      return `${Math.round(x + w / 2)},${Math.round(y + h / 2)}`;
    })())";
    auto [rc, out] = run({VESK_MUTTER_INPUT, "click", std::to_string(count), script});
    ASSERT_EQ(rc, 0) << out;
  }

  static bool watcher_present() {
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "org.kde.StatusNotifierWatcher"});
    return rc == 0 && out.find("true") != std::string::npos;
  }

  json engine_state() const {
    return json::parse(read_file(data_dir_ / "engine-state.json").value_or("null"), nullptr, false);
  }

  // Wakes the machine as logind says it: the agent accounts a minute at once. Repeated, with
  // a key through the compositor before each when `typing`, until the saved state passes
  // `done`; the last state read.
  json tick_until(const std::function<bool(const json&)>& done, bool typing) {
    json state;
    wait_until(
        [&] {
          if (typing) press_key();
          logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.EmitSignal",
                 {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<false>]"});
          const bool met = wait_until(
              [&] {
                state = engine_state();
                return state.is_object() && done(state);
              },
              3s);
          return met;
        },
        kLimit);
    return state;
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

  CountingMember member_;
  std::vector<std::unique_ptr<Child>> windows_;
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
      json::parse(read_file(installed_extension() / "metadata.json").value_or("null"), nullptr, false);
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

TEST_F(GnomeWayland, ALockThroughLogindStopsCountingAndTheUnlockResumes) {
  install_entry(kNativeId, kNativeName);
  install_through_a_first_start();
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  open_window(kNativeId, "Native window", "wayland");
  start({"--autostart"});
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  json state = tick_until([](const json& st) { return active_seconds(st) > CountingMember::kCountedBefore; }, true);
  ASSERT_GT(active_seconds(state), CountingMember::kCountedBefore) << state.dump();

  // logind asks the shell to lock; the shell's screen shield comes up and says so to logind.
  ASSERT_EQ(logind(kSession, "org.freedesktop.login1.Session.Lock"), 0);
  s = sample_until([](const json& v) { return v["screen_locked"] == true; });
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
  open_window(kNativeId, "Native window", "wayland");
  start({"--autostart"});
  json s = sample_until([](const json& v) { return front_id(v) == kNativeId; });
  ASSERT_EQ(front_id(s), kNativeId) << s.dump();
  ASSERT_FALSE(visible_window(kPanelTitle));

  press_keys({kAltKey, kSuperKey, kRKey});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
  s = sample_until([](const json& v) { return front_id(v) == "ai.vesk.desktop"; });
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
  })) << json(labels).dump() << " "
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

}  // namespace
}  // namespace vesk::test::e2e
