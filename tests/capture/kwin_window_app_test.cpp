// The app of a window as our KWin script reports it.
#include "linux/capture/kwin_script.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vesk::platform::linux_impl {
namespace {

using capture::AppIdentity;
using std::nullopt;

constexpr pid_t kOwnPid = 4242;

struct WindowCase {
  const char* label;
  KWinWindow window;
  std::optional<AppIdentity> want;
};

TEST(KWinWindowApp, TakesTheDesktopFileThenTheResourceClass) {
  // The installed desktop entries, by id.
  const std::map<std::string, std::string> entries{{"org.gnome.TextEditor", "Text Editor"}, {"blank.name", " "}};
  const EntryNameLookup lookup = [&](const std::string& id) -> std::optional<std::string> {
    auto found = entries.find(id);
    if (found == entries.end()) return nullopt;
    return found->second;
  };
  const WindowCase cases[] = {
      {"native window with an installed entry",
       {"org.gnome.TextEditor", "org.gnome.TextEditor", 77},
       AppIdentity{"org.gnome.texteditor", "Text Editor"}},
      {"desktop file without an entry: named by the class",
       {"foot", "org.codeberg.dnkl.Foot", 78},
       AppIdentity{"org.codeberg.dnkl.foot", "foot"}},
      {"X window without a desktop file", {"xmessage", "", 0}, AppIdentity{"xmessage", "xmessage"}},
      {"desktop file alone", {"", "org.example.Tool", 9}, AppIdentity{"org.example.tool", "org.example.Tool"}},
      {"a blank entry name falls back to the class", {"blank", "blank.name", 9}, AppIdentity{"blank.name", "blank"}},
      {"the agent's own window, whatever it is called",
       {"vesk", "org.other.App", kOwnPid},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"nothing has focus", {"", "", 0}, nullopt},
      {"a window that names no app", {"", "", 31}, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kwin_window_app(c.window, kOwnPid, lookup), c.want) << c.label;
}

// KWin knows no desktop file of an X window whose toolkit names none: the entry that claims
// its class names it, as on X11.
TEST(KWinWindowApp, AnXWindowWithoutADesktopFileTakesTheEntryThatClaimsItsClass) {
  const EntryNameLookup names = [](const std::string& id) -> std::optional<std::string> {
    if (id == "org.example.Tool") return "Example Tool";
    return nullopt;
  };
  const std::map<std::string, AppEntry> claims{{"notes.py", {"org.hb.Notes", "HB Notes"}},
                                               {"nameless", {"org.hb.Nameless", nullopt}}};
  const ClassEntryLookup claimed = [&](const std::string& resource_class) -> std::optional<AppEntry> {
    auto found = claims.find(resource_class);
    if (found == claims.end()) return nullopt;
    return found->second;
  };
  const WindowCase cases[] = {
      {"a claimed class", {"notes.py", "", 40}, AppIdentity{"org.hb.notes", "HB Notes"}},
      {"a desktop file before a claim",
       {"notes.py", "org.example.Tool", 41},
       AppIdentity{"org.example.tool", "Example Tool"}},
      {"a claiming entry without a Name", {"nameless", "", 42}, AppIdentity{"org.hb.nameless", "nameless"}},
      {"a class no entry claims", {"xmessage", "", 43}, AppIdentity{"xmessage", "xmessage"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kwin_window_app(c.window, kOwnPid, names, claimed), c.want) << c.label;
}

// The script's report comes from KWin, its texts from the window's own client: a class of
// megabytes is cut where the X server's path cuts, and a report of another shape is none.
TEST(KWinReport, TypesAreCheckedAndTextsCapped) {
  const std::string huge(8 * 1024 * 1024, 'c');
  GVariant* params = g_variant_ref_sink(g_variant_new("(ssi)", huge.c_str(), "org.example.Tool", 77));
  auto window = parse_kwin_report(params);
  g_variant_unref(params);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->resource_class.size(), kMaxWindowText);
  EXPECT_EQ(window->desktop_file_name, "org.example.Tool");
  EXPECT_EQ(window->pid, 77);

  // The earlier script's form, with the caption first.
  GVariant* old = g_variant_ref_sink(g_variant_new("(ssssi)", "Inbox", "c", "n", "d", 1));
  EXPECT_FALSE(parse_kwin_report(old));
  g_variant_unref(old);
  EXPECT_FALSE(parse_kwin_report(nullptr));
}

}  // namespace
}  // namespace vesk::platform::linux_impl
