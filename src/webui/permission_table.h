// Which of the shell's own commands ("plugin:PART|COMMAND") a page may call, and from
// which window. The program's own commands are not in the table: every window may call
// them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::webui {

// Where a call comes from, as the web view reports it.
struct Caller {
  bool app_page = false;    // the page is one of our scheme's
  bool main_frame = false;  // sent from the top frame
  std::string label;        // the window's label
};

struct Permission {
  std::string command;               // "plugin:window|start_dragging"
  std::vector<std::string> windows;  // exact labels, in order
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<Permission> entries) : entries_(std::move(entries)) {}

  const std::vector<Permission>& entries() const { return entries_; }
  const Permission* find(std::string_view command) const;

  // Success when `command` has an entry and the caller is one of our pages' main frames
  // in a window the entry names; otherwise the refusal's text.
  [[nodiscard]] std::expected<void, std::string> check(std::string_view command, const Caller& caller) const;

 private:
  std::vector<Permission> entries_;  // sorted by command
};

// The shell's core default sets for "main" and "welcome", plus start dragging.
PermissionTable make_permission_table();

// Number of entries whose identifier begins with "plugin:" + part + "|".
std::size_t count_part(const PermissionTable& table, std::string_view part);

}  // namespace vesk::webui
