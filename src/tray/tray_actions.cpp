#include "tray/tray_actions.h"

#include "api/base_url.h"
#include "engine/day_actions.h"
#include "engine/engine_view.h"
#include "shell/panel.h"
#include "shell/tray_wake.h"
#include "shell/welcome.h"
#include "tray/tray_hooks.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace vesk::tray {

namespace {
// The shell's question runs a loop of its own, in which the item's events still arrive; a
// modal question lets none of them through.
std::atomic<bool> quit_question_open{false};
}  // namespace

void open_panel_on(platform::App& app, std::string_view screen) {
  if (shell::open_welcome_if_needed(app)) return;
  shell::show_panel(app);
  app.emit("navigate", "\"" + std::string(screen) + "\"");
}

void on_tray_menu_event(const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
                        std::string_view id) {
  if (quit_question_open) return;
  if (id == "open_app" || id == "reclaim") return open_panel_on(*app, "main");
  if (id == "connect") return open_panel_on(*app, "connect");
  if (id == "settings") return open_panel_on(*app, "settings");
  if (id == "unpin") {
    shell::PANEL_PINNED = false;
    shell::TRAY_WAKE.notify();
    return open_panel_on(*app, "main");
  }
  if (id == "dash") return open_dashboard_page(*app, std::nullopt);
  if (id == "recap") return open_dashboard_page(*app, "/dashboard");
  if (id == "consent") return open_dashboard_page(*app, "/consent?flow=desktop");
  if (id == "schedule_mine") return open_dashboard_page(*app, "/dashboard/my-schedule");
  if (id == "schedule_team") return open_dashboard_page(*app, "/dashboard/shifts");
  if (id == "update") {
    if (auto action = app->state<UpdateNowAction>(); action && action->start) action->start(app, engine);
    return;
  }
  if (id == "break_start") return engine::engine_start_break(*engine);
  if (id == "break_end") return engine::engine_end_break(*engine);
  if (id == "start_day") return engine::engine_start_day(*engine, false);
  if (id == "start_now") return engine::engine_start_day(*engine, true);
  if (id == "start_my_day") return engine::engine_start_my_day(*engine);
  if (id == "end_day") return engine::engine_end_day(*engine);
  if (id == "quit") return quit_app(app);
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  if (event.kind != E::Kind::click || event.button != E::Button::left || event.state != E::State::up) return;
  if (quit_question_open) return;
  if (shell::open_welcome_if_needed(app)) return;
  auto panel = shell::main_window(app);
  if (!panel) return;
  if (auto visible = panel->is_visible(); visible && *visible) {
    (void)panel->hide();
    shell::set_panel_shown(app, false);
    return;
  }
  const std::uint64_t now = shell::wall_millis(app.clock());
  const std::uint64_t blurred = shell::PANEL_PLACEMENT.blurred_at_ms.load();
  const std::uint64_t since = now > blurred ? now - blurred : 0;
  if (since < kClickAfterBlurMs) return;
  if (!shell::PANEL_PINNED.load()) {
    // A click without a point carries no rectangle: the panel goes to the fallback spot.
    if (event.rect)
      shell::place_panel_under_tray(app, *panel, *event.rect);
    else
      shell::place_panel_fallback(*panel);
  }
  (void)panel->show();
  (void)panel->set_focus();
  shell::set_panel_shown(app, true);
  app.emit("navigate", "\"main\"");
}

std::string_view quit_informative_text(const std::expected<bool, std::string>& login_item_enabled) {
  return login_item_enabled && *login_item_enabled ? kQuitLoginText : kQuitAppsText;
}

void quit_app(const std::shared_ptr<platform::App>& app) {
  auto engine = app->state<engine::Engine>();
  if (engine) {
    const auto view = engine::build_engine_view(*engine);
    if (view.running && view.awaitingStart) {
      std::expected<bool, std::string> enabled = std::unexpected(std::string("no login item"));
      if (auto probe = app->state<LoginItemProbe>(); probe && probe->enabled) enabled = probe->enabled();
      std::string text(quit_informative_text(enabled));
      (void)app->run_on_main([app, text] { confirm_quit(*app, text); });
      return;
    }
  }
  exit_app(*app);
}

void confirm_quit(platform::App& app, std::string_view informative) {
  // Further quit requests leave the open question to answer for them.
  if (quit_question_open.exchange(true)) return;
  platform::Confirmation question{"Quit Vesk?", std::string(informative), "Keep Vesk open", "Quit"};
  auto answer = app.confirm(question);
  quit_question_open = false;
  if (!answer || *answer) exit_app(app);
}

void exit_app(platform::App& app) {
  if (!app.exit(0)) std::exit(0);
}

void open_dashboard_page(platform::App& app, std::optional<std::string_view> path) {
  std::string url = api::base_url();
  if (path) url += *path;
  (void)app.open_url(url);
}

void bring_panel_to_front(platform::App& app, const std::shared_ptr<platform::Window>& panel) {
  (void)app.run_on_main([panel] {
    if (!panel->order_front()) (void)panel->show();
  });
}

}  // namespace vesk::tray
