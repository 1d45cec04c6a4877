// The XDG autostart entry that starts the app at login, and the Desktop Entry quoting its
// command line needs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

inline constexpr std::string_view kAutostartFileName = "ai.vesk.desktop.desktop";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when XDG_CONFIG_HOME is unset, empty or
// relative; an error when neither names an absolute folder.
std::expected<std::filesystem::path, std::string> autostart_dir();

// One argument of an Exec line: quoted when `always_quote` or when it holds a reserved
// character, with '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, and the
// value's own backslash escape applied last. A control character (a line break above all)
// or text that is not UTF-8 cannot be written safely and is refused.
std::expected<std::string, std::string> exec_argument(std::string_view argument, bool always_quote);

// The program an entry's Exec names for `executable`: the executable itself, or, when its
// path holds a "%" (GLib refuses such a program however it is escaped), the link "vesk" in
// the agent's data folder `data_dir`, pointed at `executable` here. A link already there is
// pointed at it too, so an entry written from an earlier path starts this bundle.
std::expected<std::filesystem::path, std::string> exec_program(const std::filesystem::path& executable,
                                                               const std::filesystem::path& data_dir);

// The entry's Exec line: the executable always quoted, so no path can split into words.

// The whole entry for `executable` started with `arguments`.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& executable,
                                                        const std::vector<std::string>& arguments);

// A line of an entry without the blanks around it (and a final carriage return).
std::string_view entry_line_trimmed(std::string_view line);

// False for an entry the member switched off in the desktop's own settings
// (Hidden=true or X-GNOME-Autostart-enabled=false in its main group).
bool autostart_entry_enabled(std::string_view entry);

}  // namespace vesk::platform::linux_impl
