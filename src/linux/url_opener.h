// The URL opener on Linux: Google Chrome when it is on the search path, else xdg-open.
#pragma once

#include "platform/url_opener.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

// The first executable file named `name` in the colon-separated `search_path`.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// Google Chrome when `google-chrome` or `google-chrome-stable` is on the search path.
std::optional<std::filesystem::path> find_chrome(std::string_view search_path);

// Runs `argv` (no shell; argv[0] a path) with no descriptors beyond the standard three.
// True when it started and, within `settle`, neither failed to exec nor exited with a
// non-zero status; a program still running then (a browser that stays) counts as started.
bool run_opener(const std::vector<std::string>& argv, std::chrono::milliseconds settle = std::chrono::seconds(2));

// Google Chrome when installed, else (or when that fails) `xdg-open URL`; the error is
// "could not open the browser". Programs are looked up on `search_path`.
[[nodiscard]] std::expected<void, std::string> open_url_with(std::string_view url, std::string_view search_path);

// Looks programs up on the process's PATH at each call.
class LinuxUrlOpener final : public UrlOpener {
 public:
  [[nodiscard]] std::expected<void, std::string> open(std::string_view url) override;
  bool opens_in_chrome() const override;
};

}  // namespace vesk::platform::linux_impl
