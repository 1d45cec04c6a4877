#include "commands/update_commands.h"

#include "commands/sign_in_state.h"
#include "engine/engine.h"
#include "updater/update_now.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

updater::SignInGuards sign_in_guards(platform::App& app) {
  auto connect = app.state<ConnectGuard>();
  auto sign_out = app.state<SignOutGuard>();
  updater::SignInGuards guards;
  if (connect) guards.connect = std::shared_ptr<async::AsyncMutex>(connect, &connect->mutex);
  if (sign_out) guards.sign_out = std::shared_ptr<async::AsyncMutex>(sign_out, &sign_out->mutex);
  return guards;
}

updater::UpdaterContext updater_context(const std::shared_ptr<platform::App>& app,
                                        std::shared_ptr<engine::Engine> engine) {
  app->manage(std::make_shared<updater::UpdaterState>());
  return {app, std::move(engine), app->state<updater::UpdaterState>(), sign_in_guards(*app)};
}

rt::awaitable<CommandResult> update_command(CommandContext ctx) {
  auto engine = ctx.state<engine::Engine>("engine");
  if (!engine) co_return std::unexpected(engine.error());
  co_await updater::install_update_now(updater_context(ctx.app, std::move(*engine)));
  co_return std::string(kNull);
}

}  // namespace vesk::commands
