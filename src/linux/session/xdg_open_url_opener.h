// The URL opener on Linux: Google Chrome when it is on the search path, else xdg-open.
#pragma once

#include "platform/url_opener.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

// The first executable file named `name` in the colon-separated `search_path`.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// Google Chrome when `google-chrome` or `google-chrome-stable` is on the search path.
std::optional<std::filesystem::path> find_chrome(std::string_view search_path);

// How long an opener may run before it counts as opened: a browser that stays running
// (the one it started, or itself) never gives an exit status.
inline constexpr std::chrono::milliseconds kOpenerSettle{2000};

// Runs `argv` (no shell; argv[0] a path) with no descriptors beyond the standard three and
// waits for its verdict: opened when it exits with status 0 or is still running after
// `settle` (it is reaped later). Else the error: "{program} exited with status {n}",
// "{program} ended by signal {n}" or "{program} could not be started: {reason}". It waits:
// never on the main thread.
[[nodiscard]] std::expected<void, std::string> run_opener(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds settle = kOpenerSettle);

// `run_opener` without waiting: the verdict goes to `done` on a thread of its own. An
// error of the start itself is returned at once and `done` is not called.
[[nodiscard]] std::expected<void, std::string> start_opener(
    const std::vector<std::string>& argv, std::chrono::milliseconds settle,
    std::function<void(const std::expected<void, std::string>&)> done);

// The program that opens `url`: `xdg-open` for the system's default handler, else the
// program named ("Google Chrome" is `google-chrome` or `google-chrome-stable`), found on
// `search_path`. Errors: "open: refused address \"{url}\"" for an address the opener would
// take for an option, "open: {program} not found".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> opener_command(
    std::string_view url, std::optional<std::string_view> program, std::string_view search_path);

// `opener_command`, then `run_opener`; the opener's error reads "open: {error}".
[[nodiscard]] std::expected<void, std::string> open_with_handler(std::string_view url,
                                                                 std::optional<std::string_view> program,
                                                                 std::string_view search_path,
                                                                 std::chrono::milliseconds settle = kOpenerSettle);

// Google Chrome when installed, else (or when that fails) `xdg-open URL`; the error is
// "could not open the browser". Programs are looked up on `search_path`.
[[nodiscard]] std::expected<void, std::string> open_url_with(std::string_view url, std::string_view search_path,
                                                             std::chrono::milliseconds settle = kOpenerSettle);

// The process's PATH, or the usual folders without one.
std::string process_search_path();

// Looks programs up on the process's PATH at each call.
class LinuxUrlOpener final : public UrlOpener {
 public:
  // A fixed `search_path` and `settle` are for tests; by default the process's PATH.
  explicit LinuxUrlOpener(std::optional<std::string> search_path = std::nullopt,
                          std::chrono::milliseconds settle = kOpenerSettle)
      : search_path_(std::move(search_path)), settle_(settle) {}
  [[nodiscard]] std::expected<void, std::string> open(std::string_view url) override;
  bool opens_in_chrome() const override;

 private:
  std::string search_path() const { return search_path_ ? *search_path_ : process_search_path(); }
  std::optional<std::string> search_path_;
  std::chrono::milliseconds settle_;
};

}  // namespace vesk::platform::linux_impl
