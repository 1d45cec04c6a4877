#include "setup.h"

#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "capture/browser_extension.h"
#include "commands/update_commands.h"
#include "counting/capture_events.h"
#include "counting/member_session.h"
#include "counting/tick_loop.h"
#include "linux/base/own_bundle.h"
#include "linux/browser/native_host_manifests.h"
#include "linux/session/desktop_entries.h"
#include "login_item/login_item.h"
#include "notify/notice.h"
#include "notify/notice_delegate.h"
#include "platform/capture.h"
#include "platform/global_shortcut.h"
#include "platform/secret_store.h"
#include "shell/panel.h"
#include "shell/relaunch_marker.h"
#include "shell/shortcut.h"
#include "shell/welcome.h"
#include "states.h"
#include "sync/polling.h"
#include "sync/sync_worker.h"
#include "tray/install_tray.h"
#include "updater/updater_setup.h"
#include "updater/updater_state.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vesk::app {

namespace {

void start_panel_show_thread(const std::shared_ptr<platform::App>& app) {
  try {
    std::thread(shell::show_panel_after_delay, app).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn the panel-show thread: %s\n", e.what());
    std::abort();
  }
}

// The desktop's application list and the "vesk:" links reach this bundle: its entries are
// written on the first start and again whenever the bundle has moved. Off the main thread,
// since the desktop database is rebuilt by a program of its own.
void register_desktop_entries(const platform::App& app) {
  auto executable = app.executable_path();
  if (!executable || !notify::in_app_bundle(*executable)) return;
  const std::filesystem::path icon = notify::bundle_icon_path(*executable);
  try {
    std::thread([executable = *executable, icon] {
      const char* path = std::getenv("PATH");
      auto registered = platform::linux_impl::register_desktop_entries(executable, icon, path ? path : "");
      if (!registered) logf("{}", registered.error());
    }).detach();
  } catch (const std::system_error& e) {
    logf("desktop entries: {}", e.what());
  }
}

// The browsers find the bundle's native host through a manifest in each one's folder, which
// names our extension's origin (the id a browser gives the bundle's extension folder); written
// at every start where it differs, off the main thread, as the desktop entries are.
void write_browser_host_manifests(const std::filesystem::path& bundle) {
  try {
    std::thread([bundle] {
      auto id = capture::extension_id_of_folder(bundle / "Resources" / "browser-extension");
      if (!id) {
        log_line("browser hosts: the bundle's browser extension has no readable manifest");
        return;
      }
      auto written = platform::linux_impl::register_native_host(bundle / "MacOS" / "vesk-browser-host",
                                                                capture::extension_origin(*id));
      if (!written) logf("{}", written.error());
    }).detach();
  } catch (const std::system_error& e) {
    logf("browser hosts: {}", e.what());
  }
}

// Only a browser that is there gets a manifest; one installed or first run while the agent
// runs gets it as its folder appears.
void register_browser_host(platform::App& app) {
  auto executable = app.executable_path();
  if (!executable || !notify::in_app_bundle(*executable)) return;
  const std::filesystem::path bundle = notify::main_bundle_path(*executable) / "Contents";
  write_browser_host_manifests(bundle);
  auto config = platform::linux_impl::config_home();
  if (!config) return;
  app.manage(std::shared_ptr<platform::linux_impl::BrowserFolderWatch>(
      platform::linux_impl::watch_browser_folders(*config, [bundle] { write_browser_host_manifests(bundle); })));
}

}  // namespace

std::expected<std::shared_ptr<platform::TrayItem>, std::string> setup_menu_bar(
    const std::shared_ptr<platform::App>& app, const std::shared_ptr<engine::Engine>& engine,
    const rt::Executor& executor, bool launched_as_login_item) {
  return tray::install_tray(app, engine, executor, launched_as_login_item);
}

std::expected<void, std::string> app_setup(const std::shared_ptr<platform::App>& app, const rt::Executor& executor,
                                           const std::vector<std::string>& args) {
  const bool login_launch = shell::launched_as_login_item(args);

  // 1. The panel's global shortcut; the grab lives as long as the app.
  auto shortcuts = platform::make_global_shortcut();
  app->manage(shortcuts);
  std::weak_ptr<platform::App> weak_app = app;
  platform::register_panel_shortcut(*shortcuts, [weak_app] {
    if (auto a = weak_app.lock()) shell::on_global_shortcut(*a, shell::ShortcutState::pressed);
  });

  // 3. The capture back end, under its interface. On GNOME under Wayland it needs our shell
  // extension, which the shell loads at the next login.
  if (const auth::AppDataDir extension_data = app->app_data_dir(); extension_data)
    platform::install_desktop_extension(*extension_data);
  app->manage<capture::ActivityCapture>(platform::make_activity_capture());
  auto capture = app->state<capture::ActivityCapture>();

  // 4. The engine.
  engine::EngineEnv env;
  env.secrets = &platform::system_secret_store();
  auto loaded = engine::load_engine(app, capture, env);
  if (!loaded) return std::unexpected(loaded.error());
  std::shared_ptr<engine::Engine> engine = *loaded;

  // 5. Its tasks.
  sync::start_sync_worker(executor, engine);
  rt::spawn(executor, counting::tick_loop(engine));
  rt::spawn(executor, sync::sync_interval_loop(engine));
  rt::spawn(executor, sync::status_refresh_loop(engine));

  // 6-7. System events reach the engine; the commands find it by type.
  capture->watch_system_events(counting::capture_event_handler(engine, executor));
  app->manage(engine);
  engine = app->state<engine::Engine>();

  // 8-10. The member's session.
  const auth::AppDataDir data_dir = app->app_data_dir();
  std::optional<auth::Identity> identity;
  if (auto loaded_identity = auth::load_identity(data_dir); loaded_identity) identity = *loaded_identity;
  std::optional<std::string> keep;
  if (identity) keep = identity->member_id;
  if (auto purged = auth::purge_stale_tokens(data_dir, keep, platform::system_secret_store()); !purged)
    logf("stale tokens: {}", purged.error());
  if (identity) rt::spawn(executor, counting::session_start_task(engine));

  // 11-15. The menu-bar item and its loop.
  if (auto bar = setup_menu_bar(app, engine, executor, login_launch); !bar) return std::unexpected(bar.error());

  // 16. A click on a notice opens the panel.
  if (notify::in_app_bundle(*app)) notify::install_notice_delegate(app, [](platform::App& a) { shell::show_panel(a); });

  // 17-18. The updater.
  updater::setup_updater(executor, app, engine, commands::sign_in_guards(*app));

  // 19-20. The first window.
  const auto marker = shell::take_relaunch_marker(*app, static_cast<std::int64_t>(shell::wall_millis(app->clock())));
  switch (shell::choose_first_window(shell::needs_welcome(data_dir), marker, login_launch)) {
    case shell::FirstWindow::welcome:
      if (auto opened = shell::open_welcome_window(*app); !opened) return std::unexpected(opened.error());
      break;
    case shell::FirstWindow::panel: start_panel_show_thread(app); break;
    case shell::FirstWindow::nothing: break;
  }

  // 22. The panel's window events; the handler keeps its own handle to the window.
  if (auto panel = shell::main_window(*app)) {
    panel->set_event_handler([weak_app, panel](const platform::WindowEvent& event) {
      auto a = weak_app.lock();
      return a ? shell::on_panel_window_event(*a, *panel, event) : false;
    });
  }

  // 23-24. The login item.
  if (login_item::login_item_service_available()) login_item::migrate_login_item(*app);
  login_item::initialize_autostart(*app);

  register_desktop_entries(*app);
  register_browser_host(*app);
  return {};
}

}  // namespace vesk::app
