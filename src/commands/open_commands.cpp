#include "commands/open_commands.h"

#include "api/base_url.h"

#include <fmt/format.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::commands {

std::expected<std::string, std::string> dashboard_url(const std::optional<std::string>& path) {
  std::string url = api::base_url();
  if (!path || path->empty()) return url;
  if (path->front() != '/' || path->starts_with("//"))
    return std::unexpected(std::string("only site-relative paths can be opened"));
  return url + *path;
}

namespace {

// The opener waits for the program it starts: off the run time's threads.
rt::awaitable<CommandResult> open_with_default(std::shared_ptr<platform::App> app, std::string url,
                                               std::string_view failure) {
  platform::App* a = app.get();
  auto opened = co_await rt::run_blocking([a, &url] { return a->open_url(url); });
  if (!opened) co_return std::unexpected(fmt::format(fmt::runtime(failure), opened.error()));
  co_return std::string(kNull);
}

}  // namespace

rt::awaitable<CommandResult> open_command(CommandContext ctx) {
  if (ctx.name == "open_support_email")
    co_return co_await open_with_default(ctx.app, fmt::format("mailto:{}", kSupportMailbox),
                                         "could not open the mail app: {}");
  if (ctx.name == "open_automation_settings")
    co_return co_await open_with_default(ctx.app, std::string(kAutomationSettingsUrl),
                                         "could not open System Settings: {}");
  auto args = ctx.args();
  if (!args) co_return std::unexpected(args.error());
  auto path = args->optional_text("path");
  if (!path) co_return std::unexpected(path.error());
  auto url = dashboard_url(*path);
  if (!url) co_return std::unexpected(url.error());
  co_return co_await open_with_default(ctx.app, *url, "could not open the browser: {}");
}

}  // namespace vesk::commands
