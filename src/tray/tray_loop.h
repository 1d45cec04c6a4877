// The task that keeps the menu-bar item up to date: it sleeps until woken or until the
// visible counted time would change, then takes a snapshot and, in one turn, posts the
// stopped-counting and recap notices when due, shows the start-of-day reminder when due,
// and redraws the title, the icon and the menu, each only when it differs.
#pragma once

#include "base/clock.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/locked.h"
#include "platform/app.h"
#include "tray/tray_hooks.h"
#include "tray/tray_icon.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vesk::tray {

struct TrayLoopState {
  MonoTime started_at{};
  bool first_turn_done = false;
  bool was_token_expired = false;
  bool recap_ready = false;
  bool recap_eligible_before = false;
  std::optional<std::int64_t> recap_stamp_ms;
  std::optional<engine::Date> recap_posted_on;
  // Outer none: never set; inner none: no title.
  std::optional<std::optional<std::string>> last_title;
  // None: never set.
  std::optional<std::string> last_state_words;
  IconKey icon_key;
};

// The calendar date of the snapshot in its zone (UTC when none or unknown).
engine::Date tray_today(const engine::EngineView& view);

// The stopped-counting watch, then the recap watch; at most one notice.
std::optional<TrayNotice> notice_step(TrayLoopState& state, const engine::EngineView& view, const engine::Date& today);

// The wait before the next turn, in ms: 1,000 to 60,020.
std::int64_t next_wait_ms(const engine::EngineView& view, const TrayLoopState& state, const engine::Date& today,
                          std::chrono::nanoseconds since_start);

// The values the menu is built from; equal signatures give the same menu.
std::string menu_signature(const engine::EngineView& view, bool pinned);

// The start-of-day reminder: when due, the panel comes forward without the focus, the
// start book records it and the web views hear "reminder".
void run_start_reminder(platform::App& app, engine::Engine& engine);

// Everything one turn works on.
struct TrayLoop {
  TrayLoop(std::shared_ptr<platform::App> app, std::shared_ptr<platform::TrayItem> tray,
           std::shared_ptr<engine::Engine> engine, MonoTime started_at, IconKey icon_key);

  std::shared_ptr<platform::App> app;
  std::shared_ptr<platform::TrayItem> tray;
  std::shared_ptr<engine::Engine> engine;
  TrayLoopState state;
  engine::Locked<std::string> menu_signature{"signature lock"};
};

// One turn after the wait; returns the next wait in ms.
std::int64_t tray_turn(TrayLoop& loop);

// Waits until `TRAY_WAKE` is notified or `wait` has passed on `clock`.
rt::awaitable<void> wait_for_tray_wake(const Clock& clock, std::chrono::milliseconds wait);

rt::awaitable<void> tray_loop(std::shared_ptr<platform::App> app, std::shared_ptr<platform::TrayItem> tray,
                              std::shared_ptr<engine::Engine> engine, MonoTime started_at, IconKey icon_key);
rt::awaitable<void> forward_engine_changes(std::shared_ptr<engine::Engine> engine);
rt::awaitable<void> forward_moment_changes(std::shared_ptr<engine::Engine> engine);

}  // namespace vesk::tray
