// Opening service pages in the member's browser, and the end of the welcome flow.
#pragma once

#include "engine/app_handle.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::commands {

inline constexpr std::string_view kBrowserUnavailable = "could not open the browser";

// Opens a URL in a browser; the error is the text shown to the member. The sign-in and
// `auth_reopen` take one so that tests can play the browser.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// The first executable file named `name` in the colon-separated `search_path`.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// Google Chrome when `google-chrome` or `google-chrome-stable` is on the search path.
std::optional<std::filesystem::path> find_chrome(std::string_view search_path);

// Runs `argv` (no shell; argv[0] a path) with no descriptors beyond the standard three.
// True when it started and, within `settle`, neither failed to exec nor exited with a
// non-zero status; a program still running then (a browser that stays) counts as started.
bool run_opener(const std::vector<std::string>& argv,
                std::chrono::milliseconds settle = std::chrono::seconds(2));

// Google Chrome when installed, else (or when that fails) `xdg-open URL`; the error is
// "could not open the browser". Programs are looked up on `search_path`.
std::expected<void, std::string> open_url_with(std::string_view url, std::string_view search_path);

// The same on the process's PATH.
std::expected<void, std::string> open_external_url(const engine::AppHandle& app, std::string_view url);

// Whether the sign-in page opens in Google Chrome.
bool sign_in_uses_chrome();

// The opener that `open_external_url` is.
UrlOpener system_url_opener(const engine::AppHandle& app);

// Writes "1" into the marker "welcome-done" (creating the data folder; errors are
// ignored), then runs `show_app`, the shell's part: close the window "welcome" when it
// exists and show the panel.
void welcome_finish(const engine::AppHandle& app, const std::function<void()>& show_app = {});

}  // namespace vesk::commands
