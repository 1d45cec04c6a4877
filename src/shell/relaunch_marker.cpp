#include "shell/relaunch_marker.h"

#include "base/unicode.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace vesk::shell {

namespace {

// An optional sign and one or more decimal digits, nothing else; none on overflow.
std::optional<std::int64_t> read_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> relaunch_marker_path(const engine::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "relaunch-after-update";
}

RelaunchOutcome parse_relaunch_marker(std::string_view raw, std::int64_t now_ms) {
  const std::string text = trim_unicode(raw);
  const auto space = text.find(' ');
  if (space == std::string::npos) return RelaunchOutcome::none;
  const std::string_view mode = std::string_view(text).substr(0, space);
  const std::string_view number = std::string_view(text).substr(space + 1);
  if (number.empty()) return RelaunchOutcome::none;
  auto written = read_i64(number);
  if (!written) return RelaunchOutcome::none;
  // Unsigned: a time in the future is a huge age.
  const std::uint64_t age = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(*written);
  if (age > 120000) return RelaunchOutcome::none;
  if (mode == "quiet") return RelaunchOutcome::quiet;
  if (mode == "panel") return RelaunchOutcome::panel;
  return RelaunchOutcome::none;
}

RelaunchOutcome take_relaunch_marker(const engine::AppHandle& app, std::int64_t now_ms) {
  auto path = relaunch_marker_path(app);
  if (!path) return RelaunchOutcome::none;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return RelaunchOutcome::none;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || valid_utf8(text) != text) return RelaunchOutcome::none;
  in.close();
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  return parse_relaunch_marker(text, now_ms);
}

FirstWindow choose_first_window(bool needs_welcome, RelaunchOutcome marker, bool login_launch) {
  if (needs_welcome) return FirstWindow::welcome;
  switch (marker) {
    case RelaunchOutcome::quiet: return FirstWindow::nothing;
    case RelaunchOutcome::panel: return FirstWindow::panel;
    case RelaunchOutcome::none: break;
  }
  return login_launch ? FirstWindow::nothing : FirstWindow::panel;
}

}  // namespace vesk::shell
