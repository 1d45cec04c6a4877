#include "linux/session/xdg_autostart.h"

#include "base/atomic_file.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "linux/base/xdg_dirs.h"
#include "platform/app_handle.h"
#include "platform/login_item.h"

#include <fmt/format.h>

#include <unistd.h>
#include <cstdlib>
#include <system_error>

namespace vesk::platform::linux_impl {
namespace fs = std::filesystem;

std::string_view entry_line_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

namespace {

class XdgAutostart final : public LaunchAgent {
 public:
  explicit XdgAutostart(LaunchAgentSpec spec) : spec_(std::move(spec)) {}

  LoginItemResult enable() override {
    auto data_dir = engine::resolve_app_data_dir();
    if (!data_dir) return std::unexpected(fmt::format("autostart entry: {}", data_dir.error()));
    auto program = exec_program(spec_.executable, *data_dir);
    if (!program) return std::unexpected(fmt::format("autostart entry: {}", program.error()));
    auto entry = autostart_entry(*program, spec_.arguments);
    if (!entry) return std::unexpected(entry.error());
    auto dir = autostart_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(fmt::format("autostart entry: {}", ec.message()));
    if (auto written = write_member_file(*dir / kAutostartFileName, *entry); !written)
      return std::unexpected(fmt::format("autostart entry: {}", written.error().message));
    return {};
  }

  LoginItemResult disable() override {
    auto dir = autostart_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::remove(*dir / kAutostartFileName, ec);
    if (ec) return std::unexpected(fmt::format("autostart entry: {}", ec.message()));
    return {};
  }

  std::expected<bool, std::string> is_enabled() override {
    auto dir = autostart_dir();
    if (!dir) return std::unexpected(dir.error());
    auto bytes = read_file(*dir / kAutostartFileName);
    if (!bytes) {
      std::error_code ec;
      if (!fs::exists(*dir / kAutostartFileName, ec) && !ec) return false;
      return std::unexpected(fmt::format("autostart entry: {}", bytes.error()));
    }
    return autostart_entry_enabled(*bytes);
  }

 private:
  LaunchAgentSpec spec_;
};

}  // namespace

std::expected<fs::path, std::string> autostart_dir() {
  if (auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config")) return *config / "autostart";
  return std::unexpected(std::string("autostart entry: no config folder (HOME is not set)"));
}

std::expected<fs::path, std::string> exec_program(const fs::path& executable, const fs::path& data_dir) {
  const fs::path link = data_dir / "vesk";
  std::error_code ec;
  const bool linked = fs::is_symlink(fs::symlink_status(link, ec));
  if (executable.native().find('%') == std::string::npos && !linked) return executable;
  if (link.native().find('%') != std::string::npos)
    return std::unexpected(fmt::format("the app's path and the data folder {} both hold a \"%\"", data_dir.string()));
  if (linked && fs::read_symlink(link, ec) == executable) return link;
  if (auto made = ensure_private_dir(data_dir); !made)
    return std::unexpected(fmt::format("{}: {}", data_dir.string(), made.error()));
  // Made aside and renamed over, so a reader never finds the link missing.
  const fs::path tmp = temporary_sibling(link, new_uuid_v4().value_or(std::to_string(::getpid())));
  fs::create_symlink(executable, tmp, ec);
  if (!ec) fs::rename(tmp, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(fmt::format("{}: {}", link.string(), ec.message()));
  }
  return link;
}

std::expected<std::string, std::string> exec_argument(std::string_view argument, bool always_quote) {
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7f)
      return std::unexpected(
          std::string("autostart entry: the app's path holds a line break or another control character"));
  }
  if (valid_utf8(argument) != argument)
    return std::unexpected(std::string("autostart entry: the app's path is not UTF-8"));
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = always_quote || argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  // Quoting first, then the string value's escapes: a reader undoes them in the other order.
  std::string quoted = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<std::string, std::string> autostart_entry(const fs::path& executable,
                                                        const std::vector<std::string>& arguments) {
  auto exec = exec_argument(executable.string(), true);
  if (!exec) return exec;
  std::string line = *exec;
  for (const auto& argument : arguments) {
    auto quoted = exec_argument(argument, false);
    if (!quoted) return quoted;
    line += ' ';
    line += *quoted;
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vesk\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      line);
}

bool autostart_entry_enabled(std::string_view entry) {
  bool in_main_group = false;
  while (!entry.empty()) {
    auto end = entry.find('\n');
    std::string_view line = entry_line_trimmed(entry.substr(0, end));
    entry = end == std::string_view::npos ? std::string_view{} : entry.substr(end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry_line_trimmed(line.substr(0, eq));
    std::string_view value = entry_line_trimmed(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace vesk::platform::linux_impl

namespace vesk::platform {

std::shared_ptr<LaunchAgent> make_launch_agent(LaunchAgentSpec spec) {
  return std::make_shared<linux_impl::XdgAutostart>(std::move(spec));
}

}  // namespace vesk::platform
