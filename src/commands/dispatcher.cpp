#include "commands/dispatcher.h"

#include "api/base_url.h"
#include "base/log.h"
#include "commands/auth_commands.h"
#include "commands/autostart_commands.h"
#include "commands/day_commands.h"
#include "commands/external_url.h"
#include "commands/open_commands.h"
#include "commands/panel_commands.h"
#include "commands/settings_commands.h"
#include "commands/sign_in.h"
#include "commands/update_commands.h"
#include "engine/engine.h"
#include "platform/url_opener.h"
#include "shell/panel.h"
#include "shell/tray_wake.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <functional>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

namespace {

constexpr CommandName kCommands[] = {
    {"engine_state", false},
    {"status_refresh", false},
    {"reclaim_answer", false},
    {"work_day_start", false},
    {"start_my_day", false},
    {"work_day_end", false},
    {"break_start", false},
    {"break_end", false},
    {"app_settings_get", false},
    {"app_settings_set", false},
    {"autostart_enabled", false},
    {"autostart_set", false},
    {"autostart_off_in_windows", false},
    {"open_dashboard", false},
    {"open_support_email", false},
    {"open_automation_settings", false},
    {"auth_connect", false},
    {"auth_snapshot", false},
    {"auth_disconnect", false},
    {"auth_waiting", true},
    {"auth_cancel", true},
    {"auth_reopen", true},
    {"open_sign_up", true},
    {"sign_in_uses_chrome", true},
    {"project_set", true},
    {"ready_ok", true},
    {"ready_not_now", true},
    {"panel_hide", true},
    {"panel_shown", true},
    {"welcome_finish", true},
    {"app_quit", true},
    {"update_now", false},
};

const CommandName* find_command(std::string_view name) {
  for (const CommandName& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

void wake_tray() { shell::TRAY_WAKE.notify(); }

// The browser of the sign-in pages: the app's registered opener; without one nothing opens.
UrlOpener browser_of(const std::shared_ptr<platform::App>& app) {
  return [opener = app->state<platform::UrlOpener>()](const std::string& url) -> std::expected<void, std::string> {
    if (!opener) return std::unexpected(std::string(kBrowserUnavailable));
    return opener->open(url);
  };
}

bool opens_in_chrome(platform::App& app) {
  auto opener = app.state<platform::UrlOpener>();
  return opener && opener->opens_in_chrome();
}

// The window part of the welcome flow's end: the welcome window goes, the panel comes.
std::function<void()> show_app_after_welcome(std::shared_ptr<platform::App> app) {
  return [app] {
    if (auto welcome = app->window("welcome")) (void)welcome->close();
    shell::show_panel(*app);
  };
}

CommandResult sync_auth_command(const CommandContext& ctx) {
  const std::string& name = ctx.name;
  if (name == "sign_in_uses_chrome") return json_bool(opens_in_chrome(*ctx.app));
  if (name == "open_sign_up") {
    if (auto opened = browser_of(ctx.app)(api::base_url() + "/sign-up"); !opened) {
      logf("sign-up: {}", kBrowserUnavailable);
      return std::unexpected(std::string(kBrowserUnavailable));
    }
    return std::string(kNull);
  }
  auto last_url = ctx.state<LastConnectUrl>("lastUrl");
  if (!last_url) return std::unexpected(last_url.error());
  if (name == "auth_waiting") return json_bool(auth_waiting(**last_url));
  if (name == "auth_cancel") {
    auth_cancel(**last_url);
    return std::string(kNull);
  }
  auto reopened = auth_reopen(**last_url, browser_of(ctx.app));
  if (!reopened) return std::unexpected(reopened.error());
  return std::string(kNull);
}

CommandResult run_sync(const CommandContext& ctx) {
  if (ctx.name.starts_with("auth_") || ctx.name == "open_sign_up" || ctx.name == "sign_in_uses_chrome")
    return sync_auth_command(ctx);
  return panel_command(ctx);
}

rt::awaitable<CommandResult> async_auth_command(CommandContext ctx) {
  if (ctx.name == "auth_snapshot") {
    auto engine = ctx.state<engine::Engine>("engine");
    if (!engine) co_return std::unexpected(engine.error());
    co_return co_await auth_snapshot(ctx.app, *engine);
  }
  if (ctx.name == "auth_disconnect") {
    auto guard = ctx.state<SignOutGuard>("guard");
    if (!guard) co_return std::unexpected(guard.error());
    auto engine = ctx.state<engine::Engine>("engine");
    if (!engine) co_return std::unexpected(engine.error());
    co_return co_await auth_disconnect(ctx.app, *engine, **guard, wake_tray);
  }
  auto guard = ctx.state<ConnectGuard>("guard");
  if (!guard) co_return std::unexpected(guard.error());
  auto last_url = ctx.state<LastConnectUrl>("lastUrl");
  if (!last_url) co_return std::unexpected(last_url.error());
  auto engine = ctx.state<engine::Engine>("engine");
  if (!engine) co_return std::unexpected(engine.error());
  SignInOptions options;
  options.open_browser = browser_of(ctx.app);
  options.show_app = show_app_after_welcome(ctx.app);
  co_return co_await auth_connect(ctx.app, **guard, **last_url, *engine, std::move(options));
}

rt::awaitable<CommandResult> run_async(CommandContext ctx) {
  const std::string& name = ctx.name;
  if (name.starts_with("app_settings_")) co_return co_await settings_command(std::move(ctx), wake_tray);
  if (name.starts_with("autostart_")) co_return co_await autostart_command(std::move(ctx));
  if (name.starts_with("open_")) co_return co_await open_command(std::move(ctx));
  if (name.starts_with("auth_")) co_return co_await async_auth_command(std::move(ctx));
  if (name == "update_now") co_return co_await update_command(std::move(ctx));
  co_return co_await day_command(std::move(ctx));
}

void answer(const Reply& reply, const CommandResult& result) {
  if (result)
    reply.resolve(*result);
  else
    reply.reject(result.error());
}

std::string failure_text(std::string_view name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("command {} failed: {}", name, ex.what());
  } catch (...) {
    return fmt::format("command {} failed", name);
  }
}

// The task of an asynchronous command. The reply travels inside it, so a task dropped
// unfinished when the run time stops still answers (Reply's last owner rejects).
rt::awaitable<void> command_task(CommandContext ctx, Reply reply) {
  std::string name = ctx.name;
  std::exception_ptr failed;
  try {
    answer(reply, co_await run_async(std::move(ctx)));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) reply.reject(failure_text(name, failed));
}

// The synchronous commands that wait for an opener's verdict. The main thread must not
// wait for it, so these run on the blocking pool and answer from there.
bool waits_for_an_opener(std::string_view name) { return name == "open_sign_up" || name == "auth_reopen"; }

rt::awaitable<void> opener_command_task(CommandContext ctx, Reply reply) {
  std::string name = ctx.name;
  std::exception_ptr failed;
  try {
    const CommandContext* c = &ctx;
    answer(reply, co_await rt::run_blocking([c] { return run_sync(*c); }));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) reply.reject(failure_text(name, failed));
}

}  // namespace

std::span<const CommandName> command_names() { return kCommands; }

bool invoke_handler(const CommandHost& host, CommandCall call) {
  const CommandName* command = find_command(call.name);
  if (!command) return false;
  CommandContext ctx{host.app, std::move(call.name), std::move(call.args)};
  if (command->synchronous && !waits_for_an_opener(ctx.name)) {
    try {
      answer(call.reply, run_sync(ctx));
    } catch (...) {
      call.reply.reject(failure_text(ctx.name, std::current_exception()));
    }
    return true;
  }
  if (command->synchronous)
    rt::spawn(host.executor, opener_command_task(std::move(ctx), std::move(call.reply)));
  else
    rt::spawn(host.executor, command_task(std::move(ctx), std::move(call.reply)));
  return true;
}

}  // namespace vesk::commands
