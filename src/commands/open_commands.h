// The commands that hand the member over to something outside the panel: a page of the
// service, a mail to support, the system's privacy settings.
#pragma once

#include "base/runtime.h"
#include "commands/command_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk::commands {

inline constexpr std::string_view kSupportMailbox = "support@vesk.ai";
inline constexpr std::string_view kAutomationSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// The base URL followed by `path`; "only site-relative paths can be opened" unless the path
// is none, empty, or begins with one "/" not followed by another.
[[nodiscard]] std::expected<std::string, std::string> dashboard_url(const std::optional<std::string>& path);

// open_dashboard, open_support_email, open_automation_settings.
rt::awaitable<CommandResult> open_command(CommandContext ctx);

}  // namespace vesk::commands
