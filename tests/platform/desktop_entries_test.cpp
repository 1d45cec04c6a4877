// The member's applications entry and "vesk:" handler: the mimeapps.list edit, and what
// GLib's reader (GNOME's and XFCE's opener) makes of the entries the agent writes.
#include "linux/desktop_entries.h"
#include "support/temp_folder.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMime = "x-scheme-handler/vesk";
constexpr const char* kId = "ai.vesk.desktop-url-handler.desktop";

TEST(DesktopEntriesTest, TheDefaultHandlerLineAndNothingElseChanges) {
  struct Case {
    const char* before;
    const char* after;
  };
  for (auto c : {
           Case{"", "[Default Applications]\nx-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n"},
           Case{"[Added Associations]\ntext/plain=gedit.desktop;",
                "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                "x-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n"},
           Case{"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y;\n",
                "[Default Applications]\ntext/html=firefox.desktop\n"
                "x-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n\n[Added Associations]\nx=y;\n"},
           Case{"# mine\n[Default Applications]\nx-scheme-handler/vesk = old.desktop\ntext/html=f.desktop\n",
                "# mine\n[Default Applications]\nx-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n"
                "text/html=f.desktop\n"},
           // Another group's line of the same type is not the default.
           Case{"[Added Associations]\nx-scheme-handler/vesk=old.desktop;\n",
                "[Added Associations]\nx-scheme-handler/vesk=old.desktop;\n\n[Default Applications]\n"
                "x-scheme-handler/vesk=ai.vesk.desktop-url-handler.desktop;\n"},
       }) {
    EXPECT_EQ(with_default_application(c.before, kMime, kId), c.after) << c.before;
    // Once set it stays as it is.
    EXPECT_EQ(with_default_application(c.after, kMime, kId), c.after);
  }
}

TEST(DesktopEntriesTest, RefusesAPathNoLineCanHold) {
  for (const char* path : {"/home/m/two\nlines/vesk", "/home/m/bad\xff/vesk"}) {
    auto entry = url_handler_entry(path, "/i.png");
    ASSERT_FALSE(entry) << path;
    EXPECT_TRUE(entry.error().starts_with("desktop entries: ")) << entry.error();
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The record the stand-in executable writes: its path and arguments, one a line.
std::string wait_for_record(const fs::path& record, const std::string& last_line) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text = read_all(record);
    if (text.ends_with(last_line + "\n")) break;
    g_usleep(10000);
  }
  return text;
}

// One process: GLib reads the XDG folders once, at its first look.
TEST(DesktopEntriesTest, TheSchemeReachesExactlyThatExecutableAndAMoveRewritesTheEntries) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  const fs::path apps = root / "data" / "applications";
  fs::create_directories(apps);
  fs::create_directories(root / "config");
  // The member's own entry and association stay as they are.
  std::ofstream(apps / "other.desktop") << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n";
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\ntext/html=other.desktop\n";

  const fs::path record = root / "argv";
  auto bundle_at = [&](const std::string& folder) {
    const fs::path dir = root / folder / "Vesk.app" / "Contents" / "MacOS";
    fs::create_directories(dir);
    const fs::path exe = dir / "vesk";
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  };
  const char* path = std::getenv("PATH");

  const fs::path first = bundle_at("plain");
  auto done = register_desktop_entries(first, first.parent_path().parent_path() / "Resources" / "vesk.png", path);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->entries_written);
  EXPECT_TRUE(done->default_set);
  EXPECT_TRUE(fs::exists(apps / "mimeinfo.cache")) << "no desktop database";
  EXPECT_NE(read_all(apps / "mimeinfo.cache").find("x-scheme-handler/vesk=" + std::string(kId)), std::string::npos);
  EXPECT_EQ(read_all(apps / "ai.vesk.desktop.desktop").find("NoDisplay"), std::string::npos);
  // Nothing changed, nothing written.
  done = register_desktop_entries(first, first.parent_path().parent_path() / "Resources" / "vesk.png", path);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->entries_written);
  EXPECT_FALSE(done->default_set);

  // The bundle moved to a folder whose name a shell would split and expand.
  const fs::path moved = bundle_at("a b \"q\" $HOME `x` \\ it's;&|");
  done = register_desktop_entries(moved, moved.parent_path().parent_path() / "Resources" / "vesk.png", path);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->entries_written);
  EXPECT_FALSE(done->default_set);

  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("vesk");
  ASSERT_NE(handler, nullptr) << "no handler of vesk:";
  EXPECT_STREQ(g_app_info_get_id(handler), kId);
  g_object_unref(handler);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_default_for_uri("vesk://focus", nullptr, &error)) << (error ? error->message : "");
  EXPECT_EQ(wait_for_record(record, "vesk://focus"), moved.string() + "\nvesk://focus\n");

  // The applications entry starts the same executable with no argument.
  fs::remove(record);
  GDesktopAppInfo* app = g_desktop_app_info_new("ai.vesk.desktop.desktop");
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(app);
  EXPECT_EQ(wait_for_record(record, moved.string()), moved.string() + "\n");

  EXPECT_EQ(read_all(apps / "other.desktop"), "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n");
  EXPECT_EQ(read_all(root / "config" / "mimeapps.list"),
            "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/vesk=" + std::string(kId) + ";\n");
}

}  // namespace
}  // namespace vesk::platform::linux_desktop
