// The panel window "main": how it is found, placed under the menu-bar item (or at the
// fallback spot), shown, hidden and pinned, and the "panel-shown" event of each change.
#pragma once

#include "platform/app.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vesk::shell {

inline constexpr std::string_view kPanelLabel = "main";
inline constexpr std::string_view kTrayId = "main";

// The member dragged the panel away from where the program put it.
extern std::atomic<bool> PANEL_PINNED;
// The native side's belief that the panel shows; changed only by `set_panel_shown`.
extern std::atomic<bool> PANEL_SHOWN;

struct PanelPlacement {
  std::mutex lock;  // guards placed, x and y
  bool placed = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // When the panel last hid itself on losing focus, ms since the Unix epoch.
  std::atomic<std::uint64_t> blurred_at_ms{0};
};
extern PanelPlacement PANEL_PLACEMENT;

// A desktop coordinate as a pixel: rounded half away from zero, saturated to 32 bits,
// 0 for a value that is not a number.
std::int32_t to_pixel(double v);

// A monitor scale factor fit to multiply with: positive, finite and normal, else 1.
double usable_scale(double scale);

// The web-view window "main", or null.
std::shared_ptr<platform::Window> main_window(platform::App& app);
// The menu-bar item "main", or null.
std::shared_ptr<platform::TrayItem> main_tray_icon(platform::App& app);

// Places the panel (unless pinned), shows and focuses it, and records it as shown.
void show_panel(platform::App& app);
// Centres the panel under the item's rectangle, or falls back.
void place_panel_under_tray(platform::App& app, platform::Window& panel, const platform::Rect& tray);
// The top right of the panel's current monitor.
void place_panel_fallback(platform::Window& panel);
// Records the position, then moves the window there.
void move_panel_to(platform::Window& panel, double x, double y);
// Stores the flag; a change emits "panel-shown" to the windows labelled "main".
void set_panel_shown(platform::App& app, bool shown);
// The panel's window-event handler; true when the close it reports must be prevented.
bool on_panel_window_event(platform::App& app, platform::Window& panel, const platform::WindowEvent& event);
// Records now as the time of the last hide on focus loss.
void note_panel_blur(const Clock& clock);
// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::uint64_t wall_millis(const Clock& clock);
// The body of the start-up thread: 600 ms, then `show_panel`.
void show_panel_after_delay(std::shared_ptr<platform::App> app);

}  // namespace vesk::shell
