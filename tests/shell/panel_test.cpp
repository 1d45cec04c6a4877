#include "shell/panel.h"
#include "shell/tray_wake.h"
#include "shell_fixture.h"

#include <cmath>
#include <limits>
#include <thread>

namespace vesk::shelltest {
namespace {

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
  } cases[] = {{100.5, 101}, {-100.5, -101}, {100.49, 100}, {0.0, 0}, {kNaN, 0}, {kInf, kMax}, {-kInf, kMin},
               {1e300, kMax}, {-1e300, kMin}, {2147483646.6, kMax}, {-2147483648.4, kMin}, {2147483647.5, kMax}};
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
      {"centred under the item", {{0, 0, 1920, 1080, 1}}, physical_rect(1000, 0, 30, 24), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{835, 30}},
      {"near the right edge", {{0, 0, 1920, 1080, 1}}, physical_rect(1800, 0, 30, 24), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{1560, 30}},
      {"wider than the monitor", {{0, 0, 1920, 1080, 1}}, physical_rect(1000, 0, 30, 24), {2000, 540},
       {0, 0, 1920, 1080, 1}, std::pair{0, 30}},
      {"height 0 goes to the fallback", {{0, 0, 1920, 1080, 1}}, physical_rect(1000, 0, 30, 0), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{1548, 30}},
      {"off every monitor", {{0, 0, 1920, 1080, 1}}, physical_rect(5000, 0, 30, 24), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{1548, 30}},
      {"second monitor holds the point", {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 1}},
       physical_rect(3000, 0, 30, 24), {360, 540}, {1920, 0, 1280, 1024, 1}, std::pair{2835, 30}},
      {"scale 2, logical rectangle",
       {{0, 0, 3840, 2160, 2}},
       {platform::Point{900, 0, true}, platform::Extent{30, 24, true}},
       {720, 1080},
       {0, 0, 3840, 2160, 2},
       std::pair{1470, 60}},
      {"scale 2, fallback", {{0, 0, 3840, 2160, 2}}, physical_rect(1000, 0, 30, 0), {720, 1080},
       {0, 0, 3840, 2160, 2}, std::pair{3840 - 720 - 24, 60}},
      {"a NaN position goes to the fallback", {{0, 0, 1920, 1080, 1}}, physical_rect(kNaN, 0, 30, 24), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{1548, 30}},
      {"a NaN height goes to the fallback", {{0, 0, 1920, 1080, 1}}, physical_rect(10, 0, 30, kNaN), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{1548, 30}},
      {"a huge height saturates", {{0, 0, 1920, 1080, 1}}, physical_rect(1000, 0, 30, 1e308), {360, 540},
       {0, 0, 1920, 1080, 1}, std::pair{835, kMax}},
      {"a NaN scale counts as 1", {{0, 0, 1920, 1080, kNaN}},
       {platform::Point{1000, 0, true}, platform::Extent{30, 24, true}}, {360, 540}, {0, 0, 1920, 1080, kNaN},
       std::pair{835, 30}},
      {"a monitor at the end of the range", {{kMax - 1000, 0, 1000, 1000, 1}},
       physical_rect(double(kMax) - 100, 0, 30, 24), {360, 540}, {kMax - 1000, 0, 1000, 1000, 1},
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
    shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, x, y});
    EXPECT_FALSE(shell::PANEL_PINNED) << x << "," << y;
  }
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait());
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 100, 103});
  EXPECT_TRUE(shell::PANEL_PINNED);
  EXPECT_TRUE(shell::TRAY_WAKE.try_wait()) << "the loop is woken once";
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 400, 400});
  EXPECT_FALSE(shell::TRAY_WAKE.try_wait()) << "further drags wake it no more";
  std::lock_guard g(shell::PANEL_PLACEMENT.lock);
  EXPECT_EQ(shell::PANEL_PLACEMENT.x, 100) << "the recorded position stays";
}

TEST_F(PanelTest, MovesBeforeTheFirstPlacementNeverPin) {
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, 500, 500});
  EXPECT_FALSE(shell::PANEL_PINNED);
}

TEST_F(PanelTest, ExtremeMovedPositionsDoNotOverflow) {
  shell::move_panel_to(*panel, -1e300, -1e300);
  shell::on_panel_window_event(*app, *panel, {WindowEvent::Kind::moved, kMax, kMax});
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
