// The browser opener the commands take, and the end of the welcome flow.
#pragma once

#include "platform/app_handle.h"
#include "platform/url_opener.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::commands {

inline constexpr std::string_view kBrowserUnavailable = platform::kBrowserUnavailable;

// Opens a URL in a browser; the error is the text shown to the member. The sign-in and
// `auth_reopen` take one: the composition root's `platform::UrlOpener`, or a test's
// player of the browser.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Writes "1" into the marker "welcome-done" (creating the data folder; errors are
// ignored), then runs `show_app`, the shell's part: close the window "welcome" when it
// exists and show the panel.
void welcome_finish(const engine::AppHandle& app, const std::function<void()>& show_app = {});

}  // namespace vesk::commands
