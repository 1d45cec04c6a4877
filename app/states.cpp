#include "states.h"

#include "commands/dispatcher.h"
#include "commands/sign_in_state.h"
#include "commands/update_commands.h"
#include "engine/engine.h"
#include "linux/session/desktop_entries.h"
#include "linux/session/xdg_open_url_opener.h"
#include "login_item/login_item.h"
#include "notify/notice.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/url_opener.h"
#include "tray/tray_hooks.h"
#include "updater/update_now.h"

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

notify::NoticeKind notice_kind(const tray::TrayNotice& notice) {
  switch (notice.kind) {
    case tray::TrayNotice::Kind::Recap: return notify::Recap{notice.counted_seconds};
    case tray::TrayNotice::Kind::NoMenuBar: return notify::NoMenuBar{};
    case tray::TrayNotice::Kind::StoppedCounting: break;
  }
  return notify::StoppedCounting{};
}

}  // namespace

void register_states(platform::App& app, const std::filesystem::path& executable, rt::Executor executor) {
  register_once(app, std::make_shared<commands::ConnectGuard>(), "ConnectGuard");
  register_once(app, std::make_shared<commands::SignOutGuard>(), "SignOutGuard");
  register_once(app, std::make_shared<commands::LastConnectUrl>(), "LastConnectUrl");

  register_once<platform::UrlOpener>(app, std::make_shared<platform::linux_impl::LinuxUrlOpener>(), "UrlOpener");
  register_once<platform::LaunchAgent>(app, platform::make_launch_agent({.executable = executable}), "LaunchAgent");
  register_once<platform::Notifier>(app, platform::make_notifier("Vesk", notify::bundle_icon_path(executable)),
                                    "Notifier");

  // The hooks hold the app by address: they are states of the app and end with it.
  platform::App* self = &app;
  register_once(app, std::make_shared<tray::NoticePoster>(tray::NoticePoster{[self](const tray::TrayNotice& notice) {
                  notify::post_notice(*self, notice_kind(notice));
                }}),
                "NoticePoster");
  register_once(app, std::make_shared<tray::LoginItemProbe>(tray::LoginItemProbe{[self] {
                  return login_item::login_item_enabled(*self);
                }}),
                "LoginItemProbe");
  register_once(
      app,
      std::make_shared<tray::UpdateNowAction>(
          tray::UpdateNowAction{[executor](std::shared_ptr<platform::App> a, std::shared_ptr<engine::Engine> engine) {
            rt::spawn(executor, updater::install_update_now_task(commands::updater_context(a, std::move(engine))));
          }}),
      "UpdateNowAction");
}

platform::CommandDispatcher make_dispatcher(std::function<std::shared_ptr<platform::App>()> app_of,
                                            rt::Executor executor) {
  return [app_of = std::move(app_of), executor](std::string name, std::string args_json, std::string label,
                                                platform::CommandReply reply) {
    auto app = app_of();
    if (!app) return reply(std::unexpected("command " + name + " arrived before the app was built"));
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
