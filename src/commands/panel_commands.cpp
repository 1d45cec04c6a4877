#include "commands/panel_commands.h"

#include "commands/engine_view_json.h"
#include "commands/external_url.h"
#include "engine/engine_view.h"
#include "engine/start_of_day.h"
#include "engine/sync_channel.h"
#include "shell/panel.h"
#include "sync/status_refresh.h"
#include "tray/tray_actions.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <functional>

namespace vesk::commands {

namespace {

// Saves flush files, which the main thread must not wait for: they run on the blocking
// pool, one at a time in the order given, so payloads reach the sync worker in order.
void save_off_main(std::function<void()> save) {
  static auto saves = boost::asio::make_strand(rt::blocking_pool());
  boost::asio::post(saves, std::move(save));
}

}  // namespace

void engine_set_project(std::shared_ptr<engine::Engine> engine, const std::optional<std::string>& project) {
  Instant now = engine->clock.wall_now();
  std::optional<engine::SessionPayload> payload;
  {
    auto st = engine->state.lock();
    if (st->current_project == project) return;
    payload = sync::switch_project(*st, project, now);
    if (payload) {
      engine->payloads_in_flight.fetch_add(1);
      engine::keep_unsent(*st, *payload);
    }
  }
  save_off_main([engine, payload = std::move(payload)]() mutable {
    engine::persist_engine_state(*engine);
    if (payload) engine::send_counted_finalize(*engine, std::move(*payload));
  });
}

void hide_panel(platform::App& app) {
  auto panel = app.window("main");
  if (!panel) return;
  (void)panel->hide();
  shell::set_panel_shown(app, false);
}

CommandResult panel_command(const CommandContext& ctx) {
  platform::App& app = *ctx.app;
  const std::string& name = ctx.name;
  if (name == "panel_hide") {
    hide_panel(app);
    return std::string(kNull);
  }
  if (name == "panel_shown") return json_bool(shell::PANEL_SHOWN.load());
  if (name == "app_quit") {
    tray::quit_app(ctx.app);
    return std::string(kNull);
  }
  if (name == "welcome_finish") {
    welcome_finish(app, [&app] {
      if (auto welcome = app.window("welcome")) (void)welcome->close();
      shell::show_panel(app);
    });
    return std::string(kNull);
  }
  auto engine = ctx.state<engine::Engine>("engine");
  if (!engine) return std::unexpected(engine.error());
  if (name == "project_set") {
    auto args = ctx.args();
    if (!args) return std::unexpected(args.error());
    auto project = args->optional_text("projectId");
    if (!project) return std::unexpected(project.error());
    engine_set_project(*engine, *project);
    return write_engine_view(engine::build_engine_view(**engine));
  }
  bool save = name == "ready_ok" ? engine::note_ready(**engine) : engine::note_ready_not_now(**engine);
  if (save) save_off_main([engine = *engine] { engine::save_start_book(*engine); });
  hide_panel(app);
  return std::string(kNull);
}

}  // namespace vesk::commands
