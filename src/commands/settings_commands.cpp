#include "commands/settings_commands.h"

#include "base/json_writer.h"
#include "engine/engine.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

std::string settings_reply(const engine::AppSettings& s) {
  json::Writer w(json::Layout::compact, 96);
  engine::write_app_settings(w, s);
  return w.take();
}

rt::awaitable<CommandResult> settings_command(CommandContext ctx, std::function<void()> wake_tray) {
  auto engine = ctx.state<engine::Engine>("engine");
  if (!engine) co_return std::unexpected(engine.error());
  if (ctx.name == "app_settings_get") co_return settings_reply(engine::read_settings_flags(**engine));
  auto args = ctx.args();
  if (!args) co_return std::unexpected(args.error());
  auto next = args->settings("settings");
  if (!next) co_return std::unexpected(next.error());
  // The save holds "settings lock" across the folder, write and rename: off the run time's
  // threads, which must not block on the disk.
  engine::Engine* e = engine->get();
  engine::AppSettings wanted = *next;
  auto saved = co_await rt::run_blocking([e, wanted] { return engine::save_app_settings(*e, wanted); });
  if (!saved) co_return std::unexpected(saved.error());
  if (wake_tray) wake_tray();
  co_return settings_reply(*saved);
}

}  // namespace vesk::commands
