#include "commands/open_commands.h"

#include "api/base_url.h"
#include "notify/notice.h"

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

// No browser opens its extensions page from outside: given chrome://extensions on its command
// line, Chromium opens a new tab in its place. The member is shown the extension's folder,
// which the panel says how to load.
rt::awaitable<CommandResult> open_extension_folder(std::shared_ptr<platform::App> app) {
  auto executable = app->executable_path();
  if (!executable) co_return std::unexpected(fmt::format(fmt::runtime(kExtensionFolderFailure), executable.error()));
  const std::filesystem::path folder = extension_folder(*executable);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    co_return std::unexpected(
        fmt::format(fmt::runtime(kExtensionFolderFailure), "this copy of Vesk holds no browser extension"));
  co_return co_await open_with_default(std::move(app), folder.string(), kExtensionFolderFailure);
}

}  // namespace

std::filesystem::path extension_folder(const std::filesystem::path& executable) {
  return notify::main_bundle_path(executable) / "Contents" / "Resources" / "browser-extension";
}

rt::awaitable<CommandResult> open_command(CommandContext ctx) {
  if (ctx.name == "open_support_email")
    co_return co_await open_with_default(ctx.app, fmt::format("mailto:{}", kSupportMailbox),
                                         "could not open the mail app: {}");
  if (ctx.name == "open_automation_settings") co_return co_await open_extension_folder(ctx.app);
  auto args = ctx.args();
  if (!args) co_return std::unexpected(args.error());
  auto path = args->optional_text("path");
  if (!path) co_return std::unexpected(path.error());
  auto url = dashboard_url(*path);
  if (!url) co_return std::unexpected(url.error());
  co_return co_await open_with_default(ctx.app, *url, "could not open the browser: {}");
}

}  // namespace vesk::commands
