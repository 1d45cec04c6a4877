#include "commands/autostart_commands.h"

#include "login_item/login_item.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

namespace {

CommandResult enabled_reply(platform::App& app) {
  auto on = login_item::login_item_enabled(app);
  if (!on) return std::unexpected(on.error());
  return json_bool(*on);
}

// The switch, then the state the system reports afterwards, which may differ from the one
// asked for.
CommandResult switch_autostart(platform::App& app, bool enabled) {
  auto switched = enabled ? login_item::set_login_item(app) : login_item::login_item_switch_off(app);
  if (!switched) return std::unexpected(switched.error());
  return enabled_reply(app);
}

}  // namespace

rt::awaitable<CommandResult> autostart_command(CommandContext ctx) {
  if (ctx.name == "autostart_off_in_windows") co_return json_bool(false);
  platform::App* app = ctx.app.get();
  if (ctx.name == "autostart_enabled") co_return co_await rt::run_blocking([app] { return enabled_reply(*app); });
  auto args = ctx.args();
  if (!args) co_return std::unexpected(args.error());
  auto enabled = args->required_flag("enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  bool on = *enabled;
  co_return co_await rt::run_blocking([app, on] { return switch_autostart(*app, on); });
}

}  // namespace vesk::commands
