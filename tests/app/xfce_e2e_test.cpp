// The installed agent inside XFCE on Xvfb (xfwm4 and xfce4-panel with the default layout), as
// scripts/with-desktop-session xfce starts it: the X11 capture (front app, idle, lock) and
// the menu-bar item in the panel's Status Tray, clicked where the panel shows it.
#include "counting_member.h"
#include "installed_agent.h"
#include "test_windows.h"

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

// The WM_CLASS class GTK gives the X window, which has no desktop entry here: its name on X11.
constexpr const char* kXClassName = "Ai.vesk.test.xwindow";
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

class Xfce : public AgentAmongWindows {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_XFCE_PANEL_CONFIG"), nullptr) << "run under scripts/with-desktop-session xfce";
    InstalledAgent::SetUp();
    join_desktop_session();
  }

  void TearDown() override {
    if (panel_moved_) move_bar("p=6;x=0;y=0", 27);
    if (HasFailure()) print_logs("VESK_XFCE_LOGS");
    AgentAmongWindows::TearDown();
  }

  // Signed out, the welcome flow over, started at login: the item with its red dot in the
  // Status Tray, the panel hidden.
  void start_signed_out() {
    write_signed_out_member();
    start({"--autostart"});
    ASSERT_TRUE(wait_until([&] { return item_registered(); })) << "the Status Tray has no item of the agent";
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
    auto [rc, out] = run({"gdbus", "call", "--session", "--dest", item_name(), "--object-path", "/MenuBar", "--method",
                          "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    EXPECT_TRUE(rc == 0 && out.find("Quit Vesk") != std::string::npos) << "no menu: " << out;
    return out.find("Reset panel position") != std::string::npos;
  }

  // Where the screenshot shows the item's red dot inside the band of rows [top, top + rows):
  // the centre of its reddish pixels. The panel draws nothing else in that red.
  static std::optional<std::pair<int, int>> red_dot(const std::string& png, int top, int rows) {
    auto [rc, raw] = run({"convert", png, "-crop",
                          std::to_string(kScreenWidth) + "x" + std::to_string(rows) + "+0+" + std::to_string(top),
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
    auto [rc, out] =
        run({"xdotool", "mousemove", std::to_string(point.first), std::to_string(point.second), "click", "1"});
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
    auto painted = run_script("main",
                              "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                              "return 'ok';");
    EXPECT_TRUE(painted && painted->ok);
    return seen;
  }

  // The presses the page has seen since the first call. Once it is read, the page has also
  // asked for whatever its own press handler asks for: the bridge's messages arrive in order.
  int page_presses() {
    auto seen = run_script("main",
                           "if (window.__presses === undefined) { window.__presses = 0; "
                           "document.addEventListener('mousedown', () => window.__presses++, true); } "
                           "return String(window.__presses);");
    return seen && seen->ok ? std::stoi(seen->text) : -1;
  }

  // A point of the panel's background where a press starts a drag: in the page, not on
  // anything it makes a press of its own.
  std::optional<std::pair<int, int>> background_point(const Box& panel) {
    auto found = run_script("main", R"(
      const own = 'button, a, input, select, textarea, label, [role="option"], [role="switch"], .plist';
      for (let y = innerHeight - 6; y > 6; y -= 4)
        for (let x = 6; x < innerWidth - 6; x += 4) {
          const e = document.elementFromPoint(x, y);
          const words = e && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
          if (e && !e.closest(own) && !words) return x + ',' + y;
        }
      return '';)");
    if (!found || !found->ok || found->text.empty()) return std::nullopt;
    const auto comma = found->text.find(',');
    return std::pair{panel.x + std::stoi(found->text.substr(0, comma)),
                     panel.y + std::stoi(found->text.substr(comma + 1))};
  }

  void hide_panel() {
    auto hidden = invoke("main", "panel_hide");
    ASSERT_TRUE(hidden && hidden->ok) << (hidden ? hidden->text : "no answer");
    ASSERT_TRUE(wait_until([&] { return !visible_window(kPanelTitle); }, 30s));
  }

  CountingMember member_;
  bool panel_moved_ = false;
};

TEST_F(Xfce, TheX11PathReadsTheFrontAppIdleTimeAndTheLock) {
  // No window of the agent's own takes the focus.
  write_signed_out_member();
  start({"--autostart"});
  open_window(kXId, "X window", "x11");
  json s = sample_until([](const json& v) { return front_id(v) == kXId; });
  ASSERT_EQ(front_id(s), kXId) << s.dump();
  EXPECT_EQ(s["front_app"]["name"], kXClassName);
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
      [] {
        ASSERT_EQ(run({"xdotool", "key", "shift"}).first, 0);
      },
      [&](const std::string& name) { screenshot("xfce_entry_named_" + name); });
}

TEST_F(Xfce, AClickOnTheItemOpensThePanelInsideTheWorkAreaAndNeverPinsIt) {
  // Signed out, the welcome flow over: the item carries its red dot, and a click opens the
  // panel, which a start at login leaves hidden.
  start_signed_out();
  ASSERT_FALSE(HasFatalFailure());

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

// A touchpad's tap sends the press and the release at once: the page's ask to drag comes
// after the release and moves nothing, while a press held down still drags the panel.
TEST_F(Xfce, ATapOnThePanelsBackgroundLeavesItWhereItIsAndAHeldPressDragsIt) {
  start_signed_out();
  ASSERT_FALSE(HasFatalFailure());
  const auto area = work_area();
  ASSERT_TRUE(area);
  const auto item = find_item("xfce_item_before_the_tap", 0, area->y);
  ASSERT_GE(item.first, 0);
  click_at(item);
  const auto panel = shown_panel();
  ASSERT_TRUE(panel);
  const auto id = visible_window(kPanelTitle);
  ASSERT_TRUE(id);
  const auto point = background_point(*panel);
  ASSERT_TRUE(point) << "no background in the panel";
  const int presses = page_presses();
  ASSERT_GE(presses, 0);
  const std::string x = std::to_string(point->first), y = std::to_string(point->second);

  // The tap, then the pointer moves on with no button held.
  ASSERT_EQ(run({"xdotool", "mousemove", x, y, "mousedown", "1", "mouseup", "1"}).first, 0);
  ASSERT_TRUE(wait_until([&] { return page_presses() == presses + 1; })) << "the page saw no press";
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "-150", "90"}).first, 0);
  ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "-50", "30"}).first, 0);
  // Nothing to wait for when nothing happens: the window manager has its moment to follow.
  std::this_thread::sleep_for(1500ms);
  screenshot("xfce_panel_after_a_tap");
  const auto after_tap = geometry(*id);
  if (!after_tap || after_tap->x != panel->x || after_tap->y != panel->y) {
    (void)run({"xdotool", "click", "1"});  // ends the move the tap began
    FAIL() << "the tap moved the panel from " << panel->x << "," << panel->y << " to "
           << (after_tap ? std::to_string(after_tap->x) + "," + std::to_string(after_tap->y) : "?");
  }

  // Held down, the press drags the panel with the pointer until it is let go.
  ASSERT_EQ(run({"xdotool", "mousemove", x, y, "mousedown", "1"}).first, 0);
  ASSERT_TRUE(wait_until([&] { return page_presses() == presses + 2; })) << "the page saw no press";
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(point->first - 40 * step),
                   std::to_string(point->second + 25 * step)})
                  .first,
              0);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(run({"xdotool", "mouseup", "1"}).first, 0);
  std::optional<Box> dragged;
  EXPECT_TRUE(wait_until([&] {
    dragged = geometry(*id);
    return dragged && dragged->x == panel->x - 160 && dragged->y == panel->y + 100;
  })) << "the panel is at "
      << (dragged ? std::to_string(dragged->x) + "," + std::to_string(dragged->y) : "?") << ", was at " << panel->x
      << "," << panel->y;
  screenshot("xfce_panel_after_a_drag");
}

}  // namespace
}  // namespace vesk::test::e2e
