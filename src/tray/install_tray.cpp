#include "tray/install_tray.h"

#include "base/log.h"
#include "engine/engine_view.h"
#include "tray/status_texts.h"
#include "tray/tray_actions.h"
#include "tray/tray_hooks.h"
#include "tray/tray_icon.h"
#include "tray/tray_loop.h"
#include "tray/tray_menu.h"

namespace vesk::tray {

std::expected<std::shared_ptr<platform::TrayItem>, std::string> install_tray(
    const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
    const rt::Executor& executor, bool launched_as_login_item) {
  const auto view = engine::build_engine_view(*engine);
  const IconKey key = normal_icon_key(view.awaitingStart);

  platform::TrayItemSpec spec;
  spec.id = std::string(kTrayItemId);
  spec.icon = draw_icon_for(key);
  spec.icon_is_template = true;
  // The icons by name are drawn afresh at every start, so a new version's reach the host.
  if (auto cache = app->app_cache_dir()) {
    const auto dir = *cache / "icons";
    if (auto written = write_symbolic_icons(dir); written) {
      spec.icon_theme_path = dir;
      spec.icon_name = symbolic_icon_name(key.state, key.dimmed);
    } else {
      logf("menu-bar item: {}", written.error());
    }
  }
  spec.menu = build_tray_menu(view);
  spec.tooltip = std::string(kTrayTooltip);
  spec.state_words = tray_state_words(view);
  // The app owns the item and so its handlers: they hold the app weakly.
  std::weak_ptr<platform::App> weak_app = app;
  spec.on_icon_event = [weak_app](const platform::TrayIconEvent& event) {
    if (auto a = weak_app.lock()) on_tray_icon_event(*a, event);
  };
  spec.on_menu_event = [weak_app, engine](std::string_view id) {
    if (auto a = weak_app.lock()) on_tray_menu_event(a, engine, id);
  };
  spec.on_no_host = [weak_app, grace = std::chrono::duration_cast<std::chrono::seconds>(spec.no_host_grace).count()] {
    logf("menu-bar item: no status-notifier watcher {} s after start: this desktop shows no menu-bar items", grace);
    auto a = weak_app.lock();
    if (!a) return;
    if (auto poster = a->state<NoticePoster>(); poster && poster->post) poster->post({TrayNotice::Kind::NoMenuBar});
  };
  auto item = app->create_tray_item(spec);
  if (!item) return std::unexpected(item.error());

  // The title's digits: the status-notifier item has no font to set, its host draws the label.

  if (launched_as_login_item) engine::touch_moment(*engine);

  rt::spawn(executor, forward_engine_changes(engine));
  rt::spawn(executor, forward_moment_changes(engine));
  rt::spawn(executor, tray_loop(app, *item, engine, engine->clock.mono_now(), key));
  return *item;
}

}  // namespace vesk::tray
