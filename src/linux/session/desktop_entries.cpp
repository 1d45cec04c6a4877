#include "linux/session/desktop_entries.h"

#include "base/atomic_file.h"
#include "linux/base/spawn.h"
#include "linux/base/xdg_dirs.h"
#include "linux/session/xdg_autostart.h"
#include "linux/session/xdg_open_url_opener.h"
#include "platform/app_handle.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace vesk::platform::linux_impl {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> xdg_dir(const char* variable, const char* fallback_under_home) {
  if (auto dir = xdg_base_dir(variable, fallback_under_home)) return *dir;
  return std::unexpected(fmt::format("desktop entries: no {} and no HOME", variable));
}

// A string value of an entry: the backslash is the one character its escape rules change
// here; a control character cannot be written at all.
std::expected<std::string, std::string> string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected(std::string("desktop entries: the app's path holds a control character"));
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A path without reserved characters stays unquoted: the generic xdg-open reads the
// program as the Exec line's first word and takes quotes literally.
std::expected<std::string, std::string> entry(const fs::path& executable, const fs::path& icon, bool url_handler) {
  auto exec = exec_argument(executable.string(), false);
  if (!exec) {
    constexpr std::string_view kAutostart = "autostart entry: ";
    std::string text = exec.error();
    if (text.starts_with(kAutostart)) text.replace(0, kAutostart.size(), "desktop entries: ");
    return std::unexpected(text);
  }
  auto icon_value = string_value(icon.string());
  if (!icon_value) return std::unexpected(icon_value.error());
  std::string text = std::string(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Vesk\n");
  if (!url_handler) text += "Comment=Counts your working time\n";
  text += fmt::format("Exec={}{}\n", *exec, url_handler ? " %u" : "");
  text += fmt::format("Icon={}\n", *icon_value);
  text += "Terminal=false\n";
  if (url_handler) {
    text += "NoDisplay=true\n";
    text += fmt::format("MimeType={};\n", kSchemeMimeType);
  } else {
    text += "Categories=Utility;\n";
    text += "StartupNotify=false\n";
  }
  return text;
}

std::expected<void, std::string> write_whole(const fs::path& target, const std::string& text) {
  if (auto written = write_member_file(target, text); !written)
    return std::unexpected(fmt::format("desktop entries: {}: {}", target.string(), written.error().message));
  return {};
}

// True when `path` holds exactly `text`; a missing or unreadable file does not.
bool holds(const fs::path& path, const std::string& text) {
  auto bytes = read_file(path);
  return bytes && *bytes == text;
}

// One line as GLib's key-file reader takes it: a carriage return before the line break
// dropped, the text read up to a NUL, the blanks of g_ascii_isspace before it skipped.
struct KeyFileLine {
  enum Kind { comment, group, key, unreadable } kind;
  std::string_view name;  // the group's name, or the key without the blanks before "="
};

bool key_file_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

KeyFileLine key_file_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && key_file_space(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == '#') return {KeyFileLine::comment, {}};
  if (line.front() == '[') {
    const auto close = line.find(']');
    if (close == std::string_view::npos) return {KeyFileLine::unreadable, {}};
    // After the "]" GLib steps over blanks and over whatever UTF-8 continuation bytes
    // follow, so "[Other]\x80" is a header to it.
    const std::string_view after = line.substr(close + 1);
    if (std::ranges::all_of(
            after, [](char c) { return c == ' ' || c == '\t' || (static_cast<unsigned char>(c) & 0xc0) == 0x80; }))
      return {KeyFileLine::group, line.substr(1, close - 1)};
  }
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {KeyFileLine::unreadable, {}};
  std::string_view key = line.substr(0, eq);
  while (!key.empty() && key_file_space(key.back())) key.remove_suffix(1);
  return {KeyFileLine::key, key};
}

}  // namespace

std::expected<fs::path, std::string> applications_dir() {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return data;
  return *data / "applications";
}

std::expected<fs::path, std::string> mimeapps_list_path() {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  return *config / "mimeapps.list";
}

std::expected<std::string, std::string> application_entry(const fs::path& executable, const fs::path& icon) {
  return entry(executable, icon, false);
}

std::expected<std::string, std::string> url_handler_entry(const fs::path& executable, const fs::path& icon) {
  return entry(executable, icon, true);
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  const std::string line = fmt::format("{}={};", mime_type, desktop_id);
  std::vector<std::string_view> lines;
  for (std::string_view rest = mimeapps; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // Where the group's own lines end (before the blank lines that part it from the next).
  // GLib takes the last of the type's lines, in the last of the group's headers.
  std::optional<std::size_t> group_end;
  std::optional<std::size_t> found;
  bool in_group = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const KeyFileLine l = key_file_line(lines[i]);
    if (l.kind == KeyFileLine::group) {
      in_group = l.name == "Default Applications";
      if (in_group) group_end = i + 1;
      continue;
    }
    if (!in_group || l.kind == KeyFileLine::comment) continue;
    group_end = i + 1;
    if (l.kind == KeyFileLine::key && l.name == mime_type) found = i;
  }
  std::vector<std::string> out(lines.begin(), lines.end());
  if (found) {
    out[*found] = line;
  } else if (group_end) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*group_end), line);
  } else {
    if (!out.empty() && key_file_line(out.back()).kind != KeyFileLine::comment) out.emplace_back();
    out.emplace_back("[Default Applications]");
    out.push_back(line);
  }
  std::string text;
  for (const auto& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

std::expected<EntriesRegistered, std::string> register_desktop_entries(const fs::path& executable, const fs::path& icon,
                                                                       std::string_view search_path,
                                                                       std::chrono::milliseconds database_limit) {
  auto data_dir = engine::resolve_app_data_dir();
  if (!data_dir) return std::unexpected(fmt::format("desktop entries: {}", data_dir.error()));
  auto program = exec_program(executable, *data_dir);
  if (!program) return std::unexpected(fmt::format("desktop entries: {}", program.error()));
  auto app = application_entry(*program, icon);
  if (!app) return std::unexpected(app.error());
  auto handler = url_handler_entry(*program, icon);
  if (!handler) return std::unexpected(handler.error());
  auto dir = applications_dir();
  if (!dir) return std::unexpected(dir.error());
  auto mimeapps = mimeapps_list_path();
  if (!mimeapps) return std::unexpected(mimeapps.error());

  EntriesRegistered done;
  const fs::path app_path = *dir / kAppEntryName;
  const fs::path handler_path = *dir / kUrlHandlerEntryName;
  if (!holds(app_path, *app) || !holds(handler_path, *handler)) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(fmt::format("desktop entries: {}: {}", dir->string(), ec.message()));
    if (auto written = write_whole(app_path, *app); !written) return std::unexpected(written.error());
    if (auto written = write_whole(handler_path, *handler); !written) return std::unexpected(written.error());
    done.entries_written = true;
    // The folder's cache of which entry takes which type; desktops read it for handlers.
    auto database = linux_impl::find_program("update-desktop-database", search_path);
    if (!database) return std::unexpected(std::string("desktop entries: update-desktop-database is not installed"));
    if (auto built = linux_impl::run_to_end({database->string(), dir->string()}, database_limit); !built)
      return std::unexpected(fmt::format("desktop entries: {}: {}", dir->string(), built.error()));
  }

  auto current = read_file(*mimeapps);
  std::error_code ec;
  if (!current && fs::exists(*mimeapps, ec))
    return std::unexpected(fmt::format("desktop entries: {}: {}", mimeapps->string(), current.error()));
  const std::string before = current.value_or("");
  const std::string after = with_default_application(before, kSchemeMimeType, kUrlHandlerEntryName);
  if (after != before) {
    fs::create_directories(mimeapps->parent_path(), ec);
    if (auto written = write_whole(*mimeapps, after); !written) return std::unexpected(written.error());
    done.default_set = true;
  }
  return done;
}

}  // namespace vesk::platform::linux_impl
