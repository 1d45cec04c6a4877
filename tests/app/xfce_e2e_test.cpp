// The installed agent inside XFCE on Xvfb (xfwm4 and xfce4-panel with the default layout), as
// scripts/with-desktop-session xfce starts it: the X11 capture (front app, idle, lock) and
// the menu-bar item in the panel's Status Tray, clicked where the panel shows it.
#include "counting_member.h"
#include "installed_agent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vesk::test::e2e {
namespace {

using nlohmann::json;

// The WM_CLASS class GTK gives the window: its name on X11 while no entry names it.
constexpr const char* kXClass = "Ai.vesk.test.xwindow";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The root's _NET_WORKAREA for the first desktop.
std::optional<Box> work_area() {
  auto [rc, out] = run({"xprop", "-root", "_NET_WORKAREA"});
  std::smatch m;
  static const std::regex numbers(R"(= (\d+), (\d+), (\d+), (\d+))");
  if (rc != 0 || !std::regex_search(out, m, numbers)) return std::nullopt;
  return Box{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The outer geometry of window `id`, as xdotool reports it.
std::optional<Box> geometry(const std::string& id) {
  auto [rc, out] = run({"xdotool", "getwindowgeometry", "--shell", id});
  if (rc != 0) return std::nullopt;
  Box b;
  std::smatch m;
  for (auto [key, field] : {std::pair{"X", &b.x}, {"Y", &b.y}, {"WIDTH", &b.width}, {"HEIGHT", &b.height}}) {
    if (!std::regex_search(out, m, std::regex(std::string("\\b") + key + "=(-?\\d+)"))) return std::nullopt;
    *field = std::stoi(m[1]);
  }
  return b;
}

class Xfce : public InstalledAgent {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_XFCE_PANEL_CONFIG"), nullptr) << "run under scripts/with-desktop-session xfce";
    InstalledAgent::SetUp();
    join_desktop_session();
  }

  void TearDown() override {
    windows_.clear();
    if (panel_moved_) move_bar("p=6;x=0;y=0", 27);
    if (HasFailure()) print_logs("VESK_XFCE_LOGS");
    InstalledAgent::TearDown();
  }

  // A window of GTK application `id` (none when empty); its class from `program` when given.
  void open_x_window(const std::string& id, const std::string& title, const std::string& program = "") {
    std::vector<std::string> argv{
        "env", "GDK_BACKEND=x11", "XDG_DATA_HOME=" + (root_ / "data").string(), VESK_TEST_WINDOW, id, title};
    if (!program.empty()) argv.push_back(program);
    windows_.push_back(std::make_unique<Child>(argv));
    ASSERT_TRUE(windows_.back()->started());
  }

  static void set_locked_hint(bool locked) {
    auto [rc, out] = run({"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                          "/org/freedesktop/login1/session/c1", "--method",
                          "org.freedesktop.login1.Session.SetLockedHint", locked ? "true" : "false"});
    ASSERT_EQ(rc, 0) << out;
  }

  // Moves the panel's bar with its layout's own setting and waits for the work area the
  // window manager makes of it, its top edge at `work_top` or its height `work_height`.
  void move_bar(const std::string& position, int work_top, int work_height = 0) {
    auto [rc, out] = run({"xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/position", "-s", position});
    ASSERT_EQ(rc, 0) << out;
    panel_moved_ = position != "p=6;x=0;y=0";
    ASSERT_TRUE(wait_until([&] {
      auto area = work_area();
      return area && area->y == work_top && (!work_height || area->height == work_height);
    }));
  }

  std::string item_property(const std::string& name) const {
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", item_name(), "--object-path", "/StatusNotifierItem",
                          "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
    return rc == 0 ? out : std::string();
  }

  // Whether the item's menu offers to reset a pinned panel; fails the test when the menu
  // cannot be read.
  bool offers_reset() const {
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", item_name(), "--object-path", "/MenuBar",
                          "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    EXPECT_TRUE(rc == 0 && out.find("Quit Vesk") != std::string::npos) << "no menu: " << out;
    return out.find("Reset panel position") != std::string::npos;
  }

  // Where the screenshot shows the item's red dot inside the band of rows [top, top + rows):
  // the centre of its reddish pixels. The panel draws nothing else in that red.
  static std::optional<std::pair<int, int>> red_dot(const std::string& png, int top, int rows) {
    auto [rc, raw] = run({"convert", png, "-crop", std::to_string(kScreenWidth) + "x" + std::to_string(rows) + "+0+" +
                                                       std::to_string(top),
                          "-depth", "8", "rgb:-"});
    if (rc != 0 || raw.size() < std::size_t(kScreenWidth) * rows * 3) return std::nullopt;
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < kScreenWidth; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + (std::size_t(y) * kScreenWidth + x) * 3;
        if (p[0] > 180 && p[1] < 120 && p[2] < 120) sx += x, sy += y, ++n;
      }
    if (n < 4) return std::nullopt;
    return std::pair{int(sx / n), top + int(sy / n)};
  }

  // The item's point in the bar of rows [top, top + rows), where two fresh screenshots agree:
  // a bar that just moved lays its items out again.
  std::pair<int, int> find_item(const std::string& shot, int top, int rows) {
    std::optional<std::pair<int, int>> dot, last;
    wait_until(
        [&] {
          last = dot;
          dot = red_dot(screenshot(shot), top, rows);
          return dot && last && *dot == *last;
        },
        30s);
    EXPECT_TRUE(dot) << "no item with its red dot in rows " << top << " to " << top + rows;
    return dot.value_or(std::pair{-1, -1});
  }

  static void click_at(std::pair<int, int> point) {
    auto [rc, out] = run({"xdotool", "mousemove", std::to_string(point.first), std::to_string(point.second), "click",
                          "1"});
    ASSERT_EQ(rc, 0) << out;
  }

  // The panel once shown and painted, where the window manager left it.
  std::optional<Box> shown_panel() {
    std::optional<std::string> id;
    if (!wait_until([&] { return (id = visible_window(kPanelTitle)).has_value(); }, 30s)) return std::nullopt;
    // The window manager has the last word on the position: read it once it has settled.
    std::optional<Box> seen, last;
    wait_until(
        [&] {
          last = seen;
          std::this_thread::sleep_for(300ms);
          seen = geometry(*id);
          return seen && last && seen->x == last->x && seen->y == last->y;
        },
        30s);
    auto painted = run_script("main", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                                      "return 'ok';");
    EXPECT_TRUE(painted && painted->ok);
    return seen;
  }

  void hide_panel() {
    auto hidden = invoke("main", "panel_hide");
    ASSERT_TRUE(hidden && hidden->ok) << (hidden ? hidden->text : "no answer");
    ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); }, 30s));
  }

  std::vector<std::unique_ptr<Child>> windows_;
  CountingMember member_;
  bool panel_moved_ = false;
};

TEST_F(Xfce, TheX11PathReadsTheFrontAppIdleTimeAndTheLock) {
  // No window of the agent's own takes the focus.
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / "welcome-done") << "1";
  start({"--autostart"});
  open_x_window(kXId, "X window");
  json s = sample_until([](const json& v) { return front_id(v) == kXId; });
  ASSERT_EQ(front_id(s), kXId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kXClass);
  EXPECT_TRUE(s["on_console"].get<bool>());
  EXPECT_FALSE(s["screen_locked"].get<bool>());
  screenshot("xfce_x_window_in_front");

  // X idle time: near 0 after a key, then growing while nothing happens.
  ASSERT_EQ(run({"xdotool", "key", "shift"}).first, 0);
  s = sample_until([](const json& v) { return idle_of(v).value_or(99) < 2; });
  ASSERT_LT(idle_of(s).value_or(99), 2) << s.dump();
  s = sample_until([](const json& v) { return idle_of(v).value_or(0) >= 3; });
  EXPECT_GE(idle_of(s).value_or(0), 3) << s.dump();

  // The lock through the session's logind.
  set_locked_hint(true);
  s = sample_until([](const json& v) { return v["screen_locked"] == true; });
  EXPECT_EQ(s["screen_locked"], true) << s.dump();
  set_locked_hint(false);
  s = sample_until([](const json& v) { return v["screen_locked"] == false; });
  EXPECT_EQ(s["screen_locked"], false) << s.dump();
}

TEST_F(Xfce, AnX11AppIsBookedUnderItsDesktopEntrysName) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  start_with_entry_named_apps(
      root_ / "data" / "applications",
      [&](const std::string& id, const std::string& title, const std::string& program) {
        open_x_window(id, title, program);
      },
      [] { ASSERT_EQ(run({"xdotool", "key", "shift"}).first, 0); },
      [&](const std::string& name) { screenshot("xfce_entry_named_" + name); });
}

TEST_F(Xfce, AClickOnTheItemOpensThePanelInsideTheWorkAreaAndNeverPinsIt) {
  // Signed out, the welcome flow over: the item carries its red dot, and a click opens the
  // panel, which a start at login leaves hidden.
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / "welcome-done") << "1";
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return item_registered(); })) << "the Status Tray has no item of the agent";

  // The bar at the top: the panel opens below the item, inside the work area.
  const auto top_area = work_area();
  ASSERT_TRUE(top_area);
  ASSERT_GT(top_area->y, 0) << "the bar reserves the top";
  const auto item = find_item("xfce_item_in_the_top_bar", 0, top_area->y);
  ASSERT_GE(item.first, 0);
  click_at(item);
  auto panel = shown_panel();
  ASSERT_TRUE(panel);
  screenshot("xfce_panel_under_the_top_item");
  EXPECT_GE(panel->y, top_area->y) << "over the bar";
  EXPECT_LE(panel->y, top_area->y + 12) << "not right under the bar";
  EXPECT_GE(panel->x, top_area->x);
  EXPECT_LE(panel->x + panel->width, top_area->x + top_area->width);
  EXPECT_LE(panel->x, item.first);
  EXPECT_GE(panel->x + panel->width, item.first) << "not under the item";
  EXPECT_FALSE(offers_reset()) << "pinned by the agent's own move";
  hide_panel();

  // The bar at the bottom: the panel opens above the item, inside the work area.
  move_bar("p=8;x=0;y=0", 0, top_area->height);
  const auto bottom_area = work_area();
  ASSERT_TRUE(bottom_area);
  const int bar_top = bottom_area->y + bottom_area->height;
  const auto low_item = find_item("xfce_item_in_the_bottom_bar", bar_top, kScreenHeight - bar_top);
  ASSERT_GE(low_item.first, 0);
  click_at(low_item);
  panel = shown_panel();
  ASSERT_TRUE(panel);
  screenshot("xfce_panel_above_the_bottom_item");
  EXPECT_LE(panel->y + panel->height, bar_top) << "over the bar";
  EXPECT_GE(panel->y + panel->height, bar_top - 12) << "not right above the bar";
  EXPECT_GE(panel->y, bottom_area->y);
  EXPECT_LE(panel->x, low_item.first);
  EXPECT_GE(panel->x + panel->width, low_item.first) << "not above the item";
  EXPECT_FALSE(offers_reset()) << "pinned by the agent's own move";
}

TEST_F(Xfce, TheCountedTimeIsInTheToolTip) {
  auto written = member_.write(data_dir_, service_);
  ASSERT_FALSE(written) << *written;
  ASSERT_FALSE(HasFatalFailure());
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return item_registered(); })) << "the Status Tray has no item of the agent";
  static const std::regex counted(R"('Vesk', '1h 3\dm')");
  std::string tooltip;
  EXPECT_TRUE(wait_until([&] { return std::regex_search(tooltip = item_property("ToolTip"), counted); })) << tooltip;
  EXPECT_TRUE(std::regex_search(item_property("Title"), std::regex(R"('Vesk 1h 3\dm')"))) << item_property("Title");
  EXPECT_NE(item_property("IconName").find("ai.vesk.desktop-symbolic"), std::string::npos) << item_property("IconName");
  screenshot("xfce_counting_item_in_the_top_bar");
}

}  // namespace
}  // namespace vesk::test::e2e
