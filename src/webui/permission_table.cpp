#include "webui/permission_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vesk::webui {

namespace {

struct PartCommands {
  std::string_view part;
  std::vector<std::string_view> commands;
};

const std::array<PartCommands, 9>& granted() {
  static const std::array<PartCommands, 9> parts{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
  }};
  return parts;
}

}  // namespace

const Permission* PermissionTable::find(std::string_view command) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), command,
                             [](const Permission& p, std::string_view c) { return p.command < c; });
  return it != entries_.end() && it->command == command ? &*it : nullptr;
}

std::expected<void, std::string> PermissionTable::check(std::string_view command, const Caller& caller) const {
  const Permission* entry = find(command);
  if (!entry) return std::unexpected(std::string(command) + " not allowed: no window may call it");
  if (!caller.app_page)
    return std::unexpected(std::string(command) + " not allowed: the page is not one of the app's own");
  if (!caller.main_frame)
    return std::unexpected(std::string(command) + " not allowed: only the page's main frame may call it");
  if (std::find(entry->windows.begin(), entry->windows.end(), caller.label) == entry->windows.end())
    return std::unexpected(std::string(command) + " not allowed on window \"" + caller.label + "\"");
  return {};
}

PermissionTable make_permission_table() {
  std::vector<Permission> entries;
  for (const auto& part : granted())
    for (auto command : part.commands)
      entries.push_back({"plugin:" + std::string(part.part) + "|" + std::string(command), {"main", "welcome"}});
  std::sort(entries.begin(), entries.end(),
            [](const Permission& a, const Permission& b) { return a.command < b.command; });
  return PermissionTable(std::move(entries));
}

std::size_t count_part(const PermissionTable& table, std::string_view part) {
  std::string prefix = "plugin:" + std::string(part) + "|";
  return std::count_if(table.entries().begin(), table.entries().end(),
                       [&](const Permission& p) { return p.command.starts_with(prefix); });
}

}  // namespace vesk::webui
