#include "states.h"

#include "commands/dispatcher.h"
#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "login_item/login_item.h"
#include "notify/notice.h"
#include "platform/linux/url_opener.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/url_opener.h"
#include "tray/tray_hooks.h"
#include "updater/update_now.h"
#include "updater/updater_state.h"

#include <cstdio>
#include <cstdlib>

namespace vesk::app {

namespace {

template <class T>
void register_once(platform::App& app, std::shared_ptr<T> value, const char* name) {
  if (!app.manage(std::move(value))) {
    std::fprintf(stderr, "state %s registered twice\n", name);
    std::abort();
  }
}

}  // namespace

updater::SignInGuards sign_in_guards(platform::App& app) {
  auto connect = app.state<commands::ConnectGuard>();
  auto sign_out = app.state<commands::SignOutGuard>();
  updater::SignInGuards guards;
  if (connect) guards.connect = std::shared_ptr<async::AsyncMutex>(connect, &connect->mutex);
  if (sign_out) guards.sign_out = std::shared_ptr<async::AsyncMutex>(sign_out, &sign_out->mutex);
  return guards;
}

namespace {

updater::UpdaterContext updater_context(const std::shared_ptr<platform::App>& app,
                                        std::shared_ptr<engine::Engine> engine) {
  // The setup step registers the state; a request before it gets the same empty one.
  app->manage(std::make_shared<updater::UpdaterState>());
  return {app, std::move(engine), app->state<updater::UpdaterState>(), sign_in_guards(*app)};
}

notify::NoticeKind notice_kind(const tray::TrayNotice& notice) {
  if (notice.kind == tray::TrayNotice::Kind::Recap) return notify::Recap{notice.counted_seconds};
  return notify::StoppedCounting{};
}

}  // namespace

void register_states(platform::App& app, const std::filesystem::path& executable, rt::Executor executor) {
  register_once(app, std::make_shared<commands::ConnectGuard>(), "ConnectGuard");
  register_once(app, std::make_shared<commands::SignOutGuard>(), "SignOutGuard");
  register_once(app, std::make_shared<commands::LastConnectUrl>(), "LastConnectUrl");

  register_once<platform::UrlOpener>(app, std::make_shared<platform::linux_impl::LinuxUrlOpener>(), "UrlOpener");
  register_once<platform::LaunchAgent>(app, platform::make_launch_agent({.executable = executable}), "LaunchAgent");
  register_once<platform::Notifier>(app, platform::make_notifier(), "Notifier");

  // The hooks hold the app by address: they are states of the app and end with it.
  platform::App* self = &app;
  register_once(app, std::make_shared<tray::NoticePoster>(tray::NoticePoster{
      [self](const tray::TrayNotice& notice) { notify::post_notice(*self, notice_kind(notice)); }}), "NoticePoster");
  register_once(app, std::make_shared<tray::LoginItemProbe>(tray::LoginItemProbe{
      [self] { return login_item::login_item_enabled(*self); }}), "LoginItemProbe");
  register_once(app, std::make_shared<tray::UpdateNowAction>(tray::UpdateNowAction{
      [executor](std::shared_ptr<platform::App> a, std::shared_ptr<engine::Engine> engine) {
        rt::spawn(executor, updater::install_update_now_task(updater_context(a, std::move(engine))));
      }}), "UpdateNowAction");
}

namespace {

// Answers null once the update-now routine ends; after an install the process restarts
// before any answer.
rt::awaitable<void> update_now_command(std::shared_ptr<platform::App> app, platform::CommandReply reply) {
  auto engine = app->state<engine::Engine>();
  if (!engine) {
    reply(std::unexpected(std::string("state `engine` of command `update_now` is not managed")));
    co_return;
  }
  co_await updater::install_update_now(updater_context(app, std::move(engine)));
  reply(std::string("null"));
}

}  // namespace

platform::CommandDispatcher make_dispatcher(std::function<std::shared_ptr<platform::App>()> app_of,
                                            rt::Executor executor) {
  return [app_of = std::move(app_of), executor](std::string name, std::string args_json, std::string label,
                                                platform::CommandReply reply) {
    auto app = app_of();
    if (!app) return reply(std::unexpected("command " + name + " arrived before the app was built"));
    if (name == "update_now") return rt::spawn(executor, update_now_command(std::move(app), std::move(reply)));
    commands::Reply answer(name, [reply](bool ok, std::string text) {
      if (ok)
        reply(std::move(text));
      else
        reply(std::unexpected(std::move(text)));
    });
    std::string unknown = "unknown command " + name;
    if (!commands::invoke_handler({app, executor}, {std::move(name), std::move(args_json), std::move(label), answer}))
      answer.reject(std::move(unknown));
  };
}

}  // namespace vesk::app
