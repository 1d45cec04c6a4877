// The member's applications entry and the "vesk:" handler: two desktop entries in
// $XDG_DATA_HOME/applications naming the bundle's executable, and the handler as the default
// application of the scheme in mimeapps.list.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::platform::linux_impl {

inline constexpr std::string_view kAppEntryName = "ai.vesk.desktop.desktop";
inline constexpr std::string_view kUrlHandlerEntryName = "ai.vesk.desktop-url-handler.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/vesk";

// $XDG_DATA_HOME/applications, or ~/.local/share/applications when XDG_DATA_HOME is unset,
// empty or relative.
std::expected<std::filesystem::path, std::string> applications_dir();
// $XDG_CONFIG_HOME/mimeapps.list, or ~/.config/mimeapps.list.
std::expected<std::filesystem::path, std::string> mimeapps_list_path();

// The entry the desktop's application list shows, and the hidden one that takes "vesk:" URLs.
std::expected<std::string, std::string> application_entry(const std::filesystem::path& executable,
                                                          const std::filesystem::path& icon);
std::expected<std::string, std::string> url_handler_entry(const std::filesystem::path& executable,
                                                          const std::filesystem::path& icon);

// `mimeapps` with `desktop_id` as the one default application of `mime_type` in its
// [Default Applications] group (the group added when missing); every other line kept as it is.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

struct EntriesRegistered {
  bool entries_written = false;
  bool default_set = false;
};

// Writes both entries (naming `exec_program`'s path) when they differ from what is there (a
// first start, a moved bundle), then runs update-desktop-database (looked up on `search_path`) on the folder to its end
// (a run longer than `database_limit` fails), and makes the handler the scheme's default
// when it is not. Touches no other file of either folder.
[[nodiscard]] std::expected<EntriesRegistered, std::string> register_desktop_entries(
    const std::filesystem::path& executable, const std::filesystem::path& icon, std::string_view search_path,
    std::chrono::milliseconds database_limit = std::chrono::seconds(30));

}  // namespace vesk::platform::linux_impl
