#include "shell/panel.h"
#include "shell/tray_wake.h"
#include "shell_fixture.h"

#include <cmath>
#include <limits>
#include <thread>

namespace vesk::shelltest {
namespace {

using platform::Area;
using platform::Monitor;
using platform::WindowEvent;
using Pos = std::optional<std::pair<std::int32_t, std::int32_t>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(PixelTest, RoundsHalvesAwayFromZeroSaturatesAndZeroesNaN) {
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {{100.5, 101},   {-100.5, -101},       {100.49, 100},         {0.0, 0},
               {kNaN, 0},      {kInf, kMax},         {-kInf, kMin},         {1e300, kMax},
               {-1e300, kMin}, {2147483646.6, kMax}, {-2147483648.4, kMin}, {2147483647.5, kMax}};
  for (const auto& c : cases) EXPECT_EQ(shell::to_pixel(c.in), c.out) << c.in;
}

TEST(PixelTest, ScaleMustBePositiveFiniteAndNormal) {
  EXPECT_EQ(shell::usable_scale(2.0), 2.0);
  for (double bad : {0.0, -1.0, kNaN, kInf, 1e-320}) EXPECT_EQ(shell::usable_scale(bad), 1.0) << bad;
}

class PanelTest : public DesktopFrame {};

TEST_F(PanelTest, PlacementUnderTheItem) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    platform::Rect rect;
    platform::PhysicalSize size;
    Monitor current;
    Pos expected;
  } cases[] = {
      {"centred under the item",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(1000, 0, 30, 24),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{835, 30}},
      {"near the right edge",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(1800, 0, 30, 24),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1560, 30}},
      {"wider than the monitor",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(1000, 0, 30, 24),
       {2000, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{0, 30}},
      {"height 0 goes to the fallback",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(1000, 0, 30, 0),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1548, 30}},
      {"off every monitor",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(5000, 0, 30, 24),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1548, 30}},
      {"second monitor holds the point",
       {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 1}},
       physical_rect(3000, 0, 30, 24),
       {360, 540},
       {1920, 0, 1280, 1024, 1},
       std::pair{2835, 30}},
      {"scale 2, logical rectangle",
       {{0, 0, 3840, 2160, 2}},
       {platform::Point{900, 0, true}, platform::Extent{30, 24, true}},
       {720, 1080},
       {0, 0, 3840, 2160, 2},
       std::pair{1470, 60}},
      {"scale 2, fallback",
       {{0, 0, 3840, 2160, 2}},
       physical_rect(1000, 0, 30, 0),
       {720, 1080},
       {0, 0, 3840, 2160, 2},
       std::pair{3840 - 720 - 24, 60}},
      {"a NaN position goes to the fallback",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(kNaN, 0, 30, 24),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1548, 30}},
      {"a NaN height goes to the fallback",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(10, 0, 30, kNaN),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1548, 30}},
      {"a huge height stays on the monitor",
       {{0, 0, 1920, 1080, 1}},
       physical_rect(1000, 0, 30, 1e308),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{835, 0}},
      // The click point of a status-notifier host: a 1 x 1 rectangle inside its bar.
      {"a top bar: just below it",
       {{0, 0, 1280, 800, 1, Area{0, 27, 1280, 773}}},
       physical_rect(1100, 13, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{920, 27}},
      {"a bottom bar: above the item, inside the work area",
       {{0, 0, 1280, 800, 1, Area{0, 0, 1280, 773}}},
       physical_rect(1100, 787, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{920, 233}},
      {"a bottom bar with room: 6 pixels above the item",
       {{0, 0, 1920, 1080, 1, Area{0, 0, 1920, 1036}}},
       physical_rect(1800, 1040, 30, 40),
       {360, 540},
       {0, 0, 1920, 1080, 1},
       std::pair{1560, 494}},
      {"a bar on the left: right of it",
       {{0, 0, 1280, 800, 1, Area{48, 0, 1232, 800}}},
       physical_rect(10, 100, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{48, 107}},
      {"a bar on the left, low item: above it",
       {{0, 0, 1280, 800, 1, Area{48, 0, 1232, 800}}},
       physical_rect(10, 700, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{48, 154}},
      {"the top right corner",
       {{0, 0, 1280, 800, 1, Area{0, 32, 1280, 768}}},
       physical_rect(1279, 0, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{920, 32}},
      {"the bottom left corner",
       {{0, 0, 1280, 800, 1, Area{0, 0, 1280, 752}}},
       physical_rect(0, 799, 1, 1),
       {360, 540},
       {0, 0, 1280, 800, 1},
       std::pair{0, 212}},
      {"taller than the work area: its top edge",
       {{0, 0, 1280, 500, 1, Area{0, 27, 1280, 473}}},
       physical_rect(600, 480, 1, 1),
       {360, 540},
       {0, 0, 1280, 500, 1},
       std::pair{421, 27}},
      {"the second monitor's own work area",
       {{0, 0, 1920, 1080, 1, Area{0, 0, 1920, 1080}}, {1920, 0, 1280, 1024, 1, Area{1920, 0, 1280, 980}}},
       physical_rect(3100, 1000, 1, 1),
       {360, 540},
       {1920, 0, 1280, 1024, 1},
       std::pair{2840, 440}},
      {"scale 2, a bottom bar, logical rectangle",
       {{0, 0, 3840, 2160, 2, Area{0, 0, 3840, 2072}}},
       {platform::Point{900, 1050, true}, platform::Extent{15, 20, true}},
       {720, 1080},
       {0, 0, 3840, 2160, 2},
       std::pair{1455, 992}},
      {"a NaN scale counts as 1",
       {{0, 0, 1920, 1080, kNaN}},
       {platform::Point{1000, 0, true}, platform::Extent{30, 24, true}},
       {360, 540},
       {0, 0, 1920, 1080, kNaN},
       std::pair{835, 30}},
      {"a monitor at the end of the range",
       {{kMax - 1000, 0, 1000, 1000, 1}},
       physical_rect(double(kMax) - 100, 0, 30, 24),
       {360, 540},
       {kMax - 1000, 0, 1000, 1000, 1},
       std::pair{kMax - 360, 30}},
  };
  for (const auto& c : cases) {
    reset_panel_values();
    app->set_monitors(c.monitors);
    panel->set_size(c.size);
    panel->set_monitor(c.current);
    panel->set_outer_position(-1, -1);
    shell::place_panel_under_tray(*app, *panel, c.rect);
    EXPECT_EQ(panel->position(), c.expected) << c.name;
  }
}

TEST_F(PanelTest, UnreadableSizeOrMonitorMovesNothing) {
  panel->fail("outer_size");
  shell::show_panel(*app);
  EXPECT_EQ(panel->count("move"), 0u);
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(shell::PANEL_SHOWN);

  panel->fail("outer_size", false);
  panel->set_monitor(std::nullopt);
  shell::place_panel_fallback(*panel);
  EXPECT_EQ(panel->count("move"), 0u);
}

TEST_F(PanelTest, ShowPanelUsesTheItemRectangleOrTheFallback) {
  tray->set_rect(physical_rect(1000, 0, 30, 24));
  shell::show_panel(*app);
  EXPECT_EQ(panel->position(), Pos(std::pair{835, 30}));
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(panel->focused());
  EXPECT_EQ(app->events(), (std::vector<test::SentEvent>{{"main", "panel-shown", "true"}}));

  tray->fail("rect");
  shell::show_panel(*app);
  EXPECT_EQ(panel->position(), Pos(std::pair{1548, 30}));
  EXPECT_EQ(app->events().size(), 1u) << "shown twice, one event";

  tray->fail("rect", false);
  tray->set_rect(std::nullopt);
  panel->set_outer_position(0, 0);
  shell::show_panel(*app);
  EXPECT_EQ(panel->position(), Pos(std::pair{1548, 30}));
}

TEST_F(PanelTest, PinnedPanelStaysWhereTheMemberPutIt) {
  tray->set_rect(physical_rect(1000, 0, 30, 24));
  shell::PANEL_PINNED = true;
  panel->set_outer_position(77, 88);
  shell::show_panel(*app);
  EXPECT_EQ(panel->position(), Pos(std::pair{77, 88}));
  EXPECT_EQ(panel->count("move"), 1u);
}

TEST_F(PanelTest, NoPanelWindowDoesNothing) {
  app->remove_window("main");
  shell::show_panel(*app);
  EXPECT_FALSE(shell::PANEL_SHOWN);
  EXPECT_TRUE(app->events().empty());

  app->add_window("main", /*webview=*/false);
  EXPECT_EQ(shell::main_window(*app), nullptr);
  shell::show_panel(*app);
  EXPECT_FALSE(shell::PANEL_SHOWN);
}

TEST_F(PanelTest, PinRuleTwoPixelsIgnoredThreePixelsPin) {
  shell::move_panel_to(*panel, 100.4, 99.6);
  EXPECT_EQ(panel->position(), Pos(std::pair{100, 100}));
  for (auto [x, y] : {std::pair{100, 100}, {102, 98}, {98, 102}}) {
    shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, x, y, true});
    EXPECT_FALSE(shell::PANEL_PINNED) << x << "," << y;
  }
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait());
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 100, 103, true});
  EXPECT_TRUE(shell::PANEL_PINNED);
  EXPECT_TRUE(shell::TRAY_WAKE.try_wait()) << "the loop is woken once";
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 400, 400, true});
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait()) << "further drags wake it no more";
  std::lock_guard g(shell::PANEL_PLACEMENT.lock);
  EXPECT_EQ(shell::PANEL_PLACEMENT.x, 100) << "the recorded position stays";
}

TEST_F(PanelTest, MovesBeforeTheFirstPlacementNeverPin) {
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 500, 500, true});
  EXPECT_FALSE(shell::PANEL_PINNED);
}

TEST_F(PanelTest, OnlyTheMembersDragPins) {
  // Placed under a bottom bar's item; the window manager then keeps it on the screen, a
  // few pixels off or far, as a constraint or a pull back does.
  app->set_monitors({{0, 0, 1280, 800, 1, Area{0, 0, 1280, 773}}});
  shell::place_panel_under_tray(*app, *panel, physical_rect(1100, 787, 1, 1));
  ASSERT_EQ(panel->position(), Pos(std::pair{920, 233}));
  for (auto [x, y] : {std::pair{920, 236}, {915, 233}, {0, 0}, {920, 233}}) {
    shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, x, y});
    EXPECT_FALSE(shell::PANEL_PINNED) << x << "," << y;
  }
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait());
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 700, 200, true});
  EXPECT_TRUE(shell::PANEL_PINNED);
}

TEST_F(PanelTest, ExtremeMovedPositionsDoNotOverflow) {
  shell::move_panel_to(*panel, -1e300, -1e300);
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, kMax, kMax, true});
  EXPECT_TRUE(shell::PANEL_PINNED);
}

TEST_F(PanelTest, WindowEventsHideAndRecord) {
  shell::show_panel(*app);
  app->clear_events();

  EXPECT_TRUE(shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::close_requested}));
  EXPECT_FALSE(panel->visible());
  EXPECT_FALSE(panel->closed());
  EXPECT_EQ(app->payloads_of("panel-shown"), std::vector<std::string>{"false"});
  shell::show_panel(*app);
  EXPECT_TRUE(panel->visible()) << "the same window shows again";

  EXPECT_FALSE(shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::focus_lost}));
  EXPECT_EQ(shell::PANEL_PLACEMENT.blurred_at_ms.load(), 1767604800000u);
  EXPECT_FALSE(panel->visible());
  EXPECT_FALSE(shell::PANEL_SHOWN);

  // Already hidden: no blur time, but hidden again and recorded as hidden.
  shell::PANEL_PLACEMENT.blurred_at_ms = 0;
  shell::PANEL_SHOWN = true;
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::focus_lost});
  EXPECT_EQ(shell::PANEL_PLACEMENT.blurred_at_ms.load(), 0u);
  EXPECT_EQ(panel->count("hide"), 3u);
  EXPECT_FALSE(shell::PANEL_SHOWN);

  // A failed visibility query records nothing either.
  panel->set_visible(true);
  panel->fail("is_visible");
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::focus_lost});
  EXPECT_EQ(shell::PANEL_PLACEMENT.blurred_at_ms.load(), 0u);

  EXPECT_FALSE(shell::TRAY_WAKE.try_wait());
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::theme_changed});
  EXPECT_TRUE(shell::TRAY_WAKE.try_wait());
  for (auto k : {WindowEvent::Kind::focus_gained, WindowEvent::Kind::resized, WindowEvent::Kind::destroyed,
                 WindowEvent::Kind::scale_changed, WindowEvent::Kind::drag_drop})
    EXPECT_FALSE(shell::on_panel_window_event(*app, *panel, {k}));
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait());
}

TEST_F(PanelTest, ShownFlagEmitsOncePerChange) {
  for (bool v : {true, true, false, false, true}) shell::set_panel_shown(*app, v);
  EXPECT_EQ(app->payloads_of("panel-shown"), (std::vector<std::string>{"true", "false", "true"}));
  for (const auto& e : app->events()) EXPECT_EQ(e.target, std::optional<std::string>("main"));
}

TEST_F(PanelTest, ConcurrentSameValueGivesOneEvent) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { shell::set_panel_shown(*app, true); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(app->payloads_of("panel-shown").size(), 1u);
}

TEST_F(PanelTest, BlurBeforeTheEpochIsZero) {
  clock->set_wall(*parse_rfc3339("1969-12-31T23:59:59Z"));
  shell::PANEL_PLACEMENT.blurred_at_ms = 5;
  shell::note_panel_blur(*clock);
  EXPECT_EQ(shell::PANEL_PLACEMENT.blurred_at_ms.load(), 0u);
}

TEST_F(PanelTest, DelayedShowShowsThePanel) {
  std::thread t(shell::show_panel_after_delay, app);
  t.join();
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(shell::PANEL_SHOWN);
}

}  // namespace
}  // namespace vesk::shelltest
