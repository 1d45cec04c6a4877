#include "webui/permission_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vesk::webui::Caller;
using vesk::webui::make_permission_table;

TEST(PermissionTable, NinetyThreeSortedEntriesForMainAndWelcome) {
  auto table = make_permission_table();
  const auto& entries = table.entries();
  ASSERT_EQ(entries.size(), 93u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.command < b.command; }));
  EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.command == b.command; }),
            entries.end());
  for (const auto& entry : entries)
    EXPECT_EQ(entry.windows, (std::vector<std::string>{"main", "welcome"})) << entry.command;
}

TEST(PermissionTable, CountsPerPart) {
  auto table = make_permission_table();
  struct Case {
    const char* part;
    std::size_t count;
  } cases[] = {{"app", 8},       {"event", 4},     {"image", 5},          {"menu", 22},   {"path", 8},
               {"resources", 1}, {"tray", 12},     {"webview", 4},        {"window", 29}, {"opener", 0},
               {"updater", 0},   {"autostart", 0}, {"global-shortcut", 0}};
  for (const auto& c : cases) EXPECT_EQ(vesk::webui::count_part(table, c.part), c.count) << c.part;
}

TEST(PermissionTable, WindowPartGrantsQueriesDraggingAndTheMaximizeToggleOnly) {
  auto table = make_permission_table();
  for (const char* granted : {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                              "plugin:window|is_visible", "plugin:event|listen", "plugin:event|unlisten"})
    EXPECT_NE(table.find(granted), nullptr) << granted;
  for (const char* absent : {"plugin:window|set_size", "plugin:window|close", "plugin:window|hide",
                             "plugin:window|show", "plugin:window|set_position", "plugin:window|set_focus",
                             "plugin:opener|open_url", "plugin:window|start_resize_dragging"})
    EXPECT_EQ(table.find(absent), nullptr) << absent;
}

TEST(PermissionTable, Check) {
  auto table = make_permission_table();
  Caller main_page{true, true, "main"};
  Caller welcome_page{true, true, "welcome"};
  struct Case {
    const char* command;
    Caller caller;
    bool allowed;
    const char* refusal;
  } cases[] = {
      {"plugin:window|start_dragging", welcome_page, true, ""},
      {"plugin:window|start_dragging", main_page, true, ""},
      {"plugin:event|listen", main_page, true, ""},
      {"plugin:window|set_size", main_page, false, "plugin:window|set_size not allowed: no window may call it"},
      {"plugin:window|set_size", welcome_page, false, "no window may call it"},
      {"plugin:window|close", welcome_page, false, "no window may call it"},
      {"plugin:opener|open_url", main_page, false, "no window may call it"},
      {"plugin:window|start_dragging", Caller{true, true, "other"}, false,
       "plugin:window|start_dragging not allowed on window \"other\""},
      {"plugin:window|start_dragging", Caller{true, true, "Main"}, false, "not allowed on window \"Main\""},
      {"plugin:window|start_dragging", Caller{false, true, "main"}, false, "the page is not one of the app's own"},
      {"plugin:window|start_dragging", Caller{true, false, "welcome"}, false, "only the page's main frame"},
      {"plugin:window|start_draggin", main_page, false, "no window may call it"},
  };
  for (const auto& c : cases) {
    auto result = table.check(c.command, c.caller);
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " " << c.caller.label;
    if (!c.allowed && !result) {
      EXPECT_NE(result.error().find(c.refusal), std::string::npos) << result.error();
    }
  }
}

}  // namespace
