#include "shell/panel.h"

#include "shell/tray_wake.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vesk::shell {

std::atomic<bool> PANEL_PINNED{false};
std::atomic<bool> PANEL_SHOWN{false};
PanelPlacement PANEL_PLACEMENT;

std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

double usable_scale(double scale) { return std::isnormal(scale) && scale > 0 ? scale : 1.0; }

std::shared_ptr<platform::Window> main_window(platform::App& app) {
  auto w = app.window(kPanelLabel);
  if (!w || !w->is_webview()) return nullptr;
  return w;
}

std::shared_ptr<platform::TrayItem> main_tray_icon(platform::App& app) { return app.tray_item(kTrayId); }

void show_panel(platform::App& app) {
  auto panel = main_window(app);
  if (!panel) return;
  if (!PANEL_PINNED.load()) {
    std::optional<platform::Rect> rect;
    if (auto tray = main_tray_icon(app)) {
      if (auto r = tray->rect(); r) rect = *r;
    }
    if (rect)
      place_panel_under_tray(app, *panel, *rect);
    else
      place_panel_fallback(*panel);
  }
  (void)panel->show();
  (void)panel->set_focus();
  set_panel_shown(app, true);
}

void place_panel_under_tray(platform::App& app, platform::Window& panel, const platform::Rect& tray) {
  auto size = panel.outer_size();
  if (!size) return;
  const double ww = size->width;
  const double wh = size->height;
  double tx = tray.position.x;
  double ty = tray.position.y;
  auto monitors = app.monitors();
  const platform::Monitor* mon = nullptr;
  if (monitors) {
    for (const auto& m : *monitors) {
      // In double: a monitor at the edge of the 32-bit range must not overflow the sum.
      if (m.x <= tx && tx < double(m.x) + m.width && m.y <= ty && ty < double(m.y) + m.height) {
        mon = &m;
        break;
      }
    }
  }
  if (!mon) {
    place_panel_fallback(panel);
    return;
  }
  const double scale = usable_scale(mon->scale);
  if (tray.position.logical) tx *= scale, ty *= scale;
  double tw = tray.size.width;
  double th = tray.size.height;
  if (tray.size.logical) tw *= scale, th *= scale;
  if (!(th > 0)) {
    place_panel_fallback(panel);
    return;
  }
  // Inside what the desktop's bars leave free: a bar at the bottom (the item's own) or
  // along a side would otherwise cover the panel or push it off the screen.
  const platform::Area area = mon->work_area.value_or(platform::Area{mon->x, mon->y, mon->width, mon->height});
  const auto clamp = [](double v, double low, double room, double extent) {
    return std::min(std::max(v, low), std::max(low + room - extent, low));
  };
  const double x = clamp(tx + 0.5 * tw - 0.5 * ww, area.x, area.width, ww);
  // An item in the lower half sits in a bar at the bottom: the panel opens above it.
  const bool below = ty + 0.5 * th < double(mon->y) + 0.5 * mon->height;
  const double y = clamp(below ? ty + th + 6 * scale : ty - 6 * scale - wh, area.y, area.height, wh);
  move_panel_to(panel, x, y);
}

void place_panel_fallback(platform::Window& panel) {
  auto mon = panel.current_monitor();
  auto size = panel.outer_size();
  if (!mon || !*mon || !size) return;
  const double scale = usable_scale((*mon)->scale);
  double x = double((*mon)->x) + (*mon)->width - size->width - 12 * scale;
  double y = double((*mon)->y) + 30 * scale;
  move_panel_to(panel, x, y);
}

void move_panel_to(platform::Window& panel, double x, double y) {
  const std::int32_t px = to_pixel(x);
  const std::int32_t py = to_pixel(y);
  {
    std::lock_guard g(PANEL_PLACEMENT.lock);
    PANEL_PLACEMENT.placed = true;
    PANEL_PLACEMENT.x = px;
    PANEL_PLACEMENT.y = py;
  }
  (void)panel.set_outer_position(px, py);
}

void set_panel_shown(platform::App& app, bool shown) {
  if (PANEL_SHOWN.exchange(shown) == shown) return;
  app.emit_to(kPanelLabel, "panel-shown", shown ? "true" : "false");
}

namespace {

void on_panel_moved(std::int32_t x, std::int32_t y, bool dragged) {
  // The program's own moves and the window manager's corrections of them (a constraint to
  // the work area, a pull back on screen) are no choice of the member's.
  if (!dragged) return;
  std::int32_t rx = 0;
  std::int32_t ry = 0;
  {
    std::lock_guard g(PANEL_PLACEMENT.lock);
    if (!PANEL_PLACEMENT.placed) return;
    rx = PANEL_PLACEMENT.x;
    ry = PANEL_PLACEMENT.y;
  }
  // In 64 bits: the distance between two 32-bit positions does not fit in 32.
  if (std::llabs(std::int64_t(rx) - x) <= 2 && std::llabs(std::int64_t(ry) - y) <= 2) return;
  if (!PANEL_PINNED.exchange(true)) TRAY_WAKE.notify();
}

}  // namespace

bool on_panel_window_event(platform::App& app, platform::Window& panel, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::moved: on_panel_moved(event.x, event.y, event.dragged); return false;
    case Kind::theme_changed: TRAY_WAKE.notify(); return false;
    case Kind::close_requested:
      (void)panel.hide();
      set_panel_shown(app, false);
      return true;
    case Kind::focus_lost:
      if (auto visible = panel.is_visible(); visible && *visible) note_panel_blur(app.clock());
      (void)panel.hide();
      set_panel_shown(app, false);
      return false;
    default: return false;
  }
}

std::uint64_t wall_millis(const Clock& clock) {
  auto ms = to_unix_millis(clock.wall_now());
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void note_panel_blur(const Clock& clock) { PANEL_PLACEMENT.blurred_at_ms.store(wall_millis(clock)); }

void show_panel_after_delay(std::shared_ptr<platform::App> app) {
  // sleep_for goes on sleeping after an interrupted system call.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  show_panel(*app);
}

}  // namespace vesk::shell
