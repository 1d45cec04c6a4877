// The commands that hand the member over to something outside the panel: a page of the
// service, a mail to support, the folder of the browser extension that reads the sites.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::commands {

inline constexpr std::string_view kSupportMailbox = "support@vesk.ai";
inline constexpr std::string_view kExtensionFolderFailure = "could not open the extension's folder: {}";

// The base URL followed by `path`; "only site-relative paths can be opened" unless the path
// is none, empty, or begins with one "/" not followed by another.
[[nodiscard]] std::expected<std::string, std::string> dashboard_url(const std::optional<std::string>& path);

// The unpacked browser extension inside the bundle of `executable`:
// Contents/Resources/browser-extension.
[[nodiscard]] std::filesystem::path extension_folder(const std::filesystem::path& executable);

// open_dashboard, open_support_email, open_automation_settings.
rt::awaitable<CommandResult> open_command(CommandContext ctx);

}  // namespace vesk::commands
