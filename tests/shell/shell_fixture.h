// The desktop frame of the shell suites: the one App fake in a temporary data folder on a
// clock the test drives, with the panel "main" and the menu-bar item "main", and the
// process-wide panel values put back to their start before each test.
#pragma once

#include "base/runtime.h"
#include "shell/panel.h"
#include "shell/tray_wake.h"
#include "support/fake_app.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <memory>

namespace vesk::shelltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline void reset_panel_values() {
  shell::PANEL_PINNED = false;
  shell::PANEL_SHOWN = false;
  {
    std::lock_guard g(shell::PANEL_PLACEMENT.lock);
    shell::PANEL_PLACEMENT.placed = false;
    shell::PANEL_PLACEMENT.x = 0;
    shell::PANEL_PLACEMENT.y = 0;
  }
  shell::PANEL_PLACEMENT.blurred_at_ms = 0;
  while (shell::TRAY_WAKE.try_wait()) {}
}

inline platform::Rect physical_rect(double x, double y, double w, double h) {
  return platform::Rect{platform::Point{x, y, false}, platform::Extent{w, h, false}};
}

class DesktopFrame : public ::testing::Test {
 protected:
  DesktopFrame() {
    clock->advance(std::chrono::hours(1000));
    clock->set_wall(*parse_rfc3339("2026-01-05T09:20:00Z"));
  }
  void SetUp() override {
    reset_panel_values();
    fs::create_directories(dir);
    panel = app->add_window("main");
    panel->set_monitor(platform::Monitor{0, 0, 1920, 1080, 1.0});
    tray = app->add_tray_item("main");
  }
  void TearDown() override { reset_panel_values(); }
  // What the App holds goes before the clock its sleepers park on.
  ~DesktopFrame() override {
    clock->drop_sleepers();
    app->forget_states();
  }

  test::TempFolder folder{"vesk-shell"};
  fs::path root = folder.path();
  fs::path dir = root / "ai.vesk.desktop";
  std::unique_ptr<rt::DrivenClock> clock = std::make_unique<rt::DrivenClock>(*parse_rfc3339("2026-01-05T09:20:00Z"));
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>(dir, clock.get());
  std::shared_ptr<test::FakeWindow> panel;
  std::shared_ptr<test::FakeTrayItem> tray;
};

}  // namespace vesk::shelltest
