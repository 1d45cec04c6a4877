// The member's applications entry and "vesk:" handler: the mimeapps.list edit, and what
// GLib's reader (GNOME's and XFCE's opener) makes of the entries the agent writes.
#include "linux/session/desktop_entries.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace vesk::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using vesk::test::file_text;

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

// Every group and key GLib's key-file reader finds in `text`, as "group\nkey" => value;
// nullopt when GLib refuses the whole file (and so reads no default from it).
std::optional<std::map<std::string, std::string>> glib_view(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::map<std::string, std::string>> out;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    out.emplace();
    gchar** groups = g_key_file_get_groups(file, nullptr);
    for (gchar** g = groups; *g; ++g) {
      gchar** keys = g_key_file_get_keys(file, *g, nullptr, nullptr);
      for (gchar** k = keys; k && *k; ++k) {
        gchar* value = g_key_file_get_value(file, *g, *k, nullptr);
        (*out)[std::string(*g) + "\n" + *k] = value ? value : "";
        g_free(value);
      }
      g_strfreev(keys);
    }
    g_strfreev(groups);
  }
  g_key_file_free(file);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Headers GLib takes that a plain reading would not, and their near cases: where GLib
// reads the file, our line is the default it reads and nothing else it reads changes;
// every line of the member's is kept as it was.
TEST(DesktopEntriesTest, TheDefaultLandsInTheGroupGLibReadsAsDefaultApplications) {
  const std::string head = "[Default Applications]\ntext/plain=gedit.desktop;\n";
  struct Case {
    std::string before;
    bool glib_reads;
  };
  const std::vector<Case> cases{
      // Continuation bytes after "]" are stepped over, mixed with blanks as well.
      {head + "[Other]\x80\nx=y\n", true},
      {head + "[Other]\x80\xbf \t\x9f\nx=y\n", true},
      {head + "[Other]\x80\nx-scheme-handler/vesk=old.desktop;\n", true},
      {head + " \t\f[Other]\xbf\nx=y\n", true},
      {head + "[Other]\x80\0tail\nx=y\n"s, true},
      {"[Default Applications]\x80\ntext/plain=gedit.desktop;\n[Other]\nx=y\n", true},
      {head + "[Other] \t\nx=y\n", true},
      {head + "[Other]\r\nx=y\n", true},
      // A name GLib does not check as UTF-8 is another group, and a key likewise.
      {"[Other]\nx=y\n[Default Applications\xff]\ntext/plain=gedit.desktop;\n", true},
      {head + "x-scheme-handler/vesk\x80=old.desktop;\n", true},
      // Lines GLib refuses, and with them the whole file.
      {head + "[Other]\xc3\nx=y\n", false},
      {head + "[Other]\xff\nx=y\n", false},
      {head + "[Other]\v\nx=y\n", false},
      {head + "[Other]\r\r\nx=y\n", false},
      {head + "[Other]x\nx=y\n", false},
      {head + "[Oth[er]\nx=y\n", false},
      {head + "[]\nx=y\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    const std::string after = with_default_application(c.before, kMime, kId);
    // The member's lines, in order, with ours among them.
    const auto before_lines = lines_of(c.before);
    const auto after_lines = lines_of(after);
    auto at = after_lines.begin();
    for (const auto& line : before_lines) {
      at = std::find(at, after_lines.end(), line);
      ASSERT_NE(at, after_lines.end()) << "a line was lost: " << testing::PrintToString(line);
      ++at;
    }
    EXPECT_LE(after_lines.size(), before_lines.size() + 3);

    auto read_before = glib_view(c.before);
    ASSERT_EQ(read_before.has_value(), c.glib_reads);
    if (!read_before) continue;
    auto read_after = glib_view(after);
    ASSERT_TRUE(read_after) << "GLib refuses the file we wrote";
    auto expected = *read_before;
    expected["Default Applications\n"s + kMime] = std::string(kId) + ";";
    EXPECT_EQ(*read_after, expected);
  }
}

TEST(DesktopEntriesTest, RefusesAPathNoLineCanHold) {
  for (const char* path : {"/home/m/two\nlines/vesk", "/home/m/bad\xff/vesk"}) {
    auto entry = url_handler_entry(path, "/i.png");
    ASSERT_FALSE(entry) << path;
    EXPECT_TRUE(entry.error().starts_with("desktop entries: ")) << entry.error();
  }
}

// The record the stand-in executable writes: its path and arguments, one a line.
std::string wait_for_record(const fs::path& record, const std::string& last_line) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text = file_text(record);
    if (text.ends_with(last_line + "\n")) break;
    g_usleep(10000);
  }
  return text;
}

// The member's folders of a test: XDG's homes in `root`, the system's folders empty.
void point_xdg_at(const fs::path& root) {
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
}

// A stand-in bundle executable in `root`/`folder` that writes its path and arguments, one a
// line, to `record`.
fs::path recording_bundle(const fs::path& root, const std::string& folder, const fs::path& record) {
  const fs::path dir = root / folder / "Vesk.app" / "Contents" / "MacOS";
  fs::create_directories(dir);
  const fs::path exe = dir / "vesk";
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

fs::path icon_of(const fs::path& exe) { return exe.parent_path().parent_path() / "Resources" / "vesk.png"; }

// GLib's reader finds the scheme's handler, and it and the applications entry (with no
// argument) start `program`, as the stand-in's record tells.
void expect_entries_start(const fs::path& record, const std::string& program) {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("vesk");
  ASSERT_NE(handler, nullptr) << "no handler of vesk:";
  EXPECT_STREQ(g_app_info_get_id(handler), kId);
  g_object_unref(handler);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_default_for_uri("vesk://focus", nullptr, &error)) << (error ? error->message : "");
  EXPECT_EQ(wait_for_record(record, "vesk://focus"), program + "\nvesk://focus\n");

  fs::remove(record);
  GDesktopAppInfo* app = g_desktop_app_info_new("ai.vesk.desktop.desktop");
  ASSERT_NE(app, nullptr) << "GLib refused the applications entry";
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(app);
  EXPECT_EQ(wait_for_record(record, program), program + "\n");
}

// One process: GLib reads the XDG folders once, at its first look.
TEST(DesktopEntriesTest, TheSchemeReachesExactlyThatExecutableAndAMoveRewritesTheEntries) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  point_xdg_at(root);
  const fs::path apps = root / "data" / "applications";
  // The member's own entry and association stay as they are.
  std::ofstream(apps / "other.desktop") << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n";
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\ntext/html=other.desktop\n";

  const fs::path record = root / "argv";
  auto bundle_at = [&](const std::string& folder) { return recording_bundle(root, folder, record); };
  const char* path = std::getenv("PATH");

  const fs::path first = bundle_at("plain");
  auto done = register_desktop_entries(first, first.parent_path().parent_path() / "Resources" / "vesk.png", path);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->entries_written);
  EXPECT_TRUE(done->default_set);
  EXPECT_TRUE(fs::exists(apps / "mimeinfo.cache")) << "no desktop database";
  EXPECT_NE(file_text(apps / "mimeinfo.cache").find("x-scheme-handler/vesk=" + std::string(kId)), std::string::npos);
  EXPECT_EQ(file_text(apps / "ai.vesk.desktop.desktop").find("NoDisplay"), std::string::npos);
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

  expect_entries_start(record, moved.string());

  EXPECT_EQ(file_text(apps / "other.desktop"), "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n");
  EXPECT_EQ(file_text(root / "config" / "mimeapps.list"),
            "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/vesk=" + std::string(kId) + ";\n");
}

// What a fresh GLib process (gio's own tool) takes as the scheme's default application.
std::string glib_default_of_scheme() {
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"gio", "mime", kMime, nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                    &status, nullptr))
    return "(gio did not run)";
  std::string text = out ? out : "";
  g_free(out);
  return text.substr(0, text.find('\n'));
}

// GLib's key-file reader skips blanks a plain trim keeps (a form feed, a carriage return)
// and stops at a NUL: our line lands in the group GLib reads as "Default Applications".
TEST(DesktopEntriesTest, GLibReadsOurDefaultWhateverItsReaderMakesOfTheGroupsEdges) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  point_xdg_at(root);
  const fs::path apps = root / "data" / "applications";
  // Another handler of the scheme, the member's default so far.
  std::ofstream(apps / "old.desktop")
      << "[Desktop Entry]\nType=Application\nName=Old\nExec=/bin/true %u\nMimeType=x-scheme-handler/vesk;\n";
  const fs::path exe = recording_bundle(root, "plain", root / "argv");
  const std::string old_default = "x-scheme-handler/vesk=old.desktop;\n";
  for (const std::string& before : {
           "[Default Applications]\n" + old_default + "\f[Added Associations]\n" + old_default,
           "[Default Applications]\n" + old_default + "\r[Added Associations]\n" + old_default,
           "[Default Applications]\n" + old_default + " \r\f\t[Added Associations]\r\n" + old_default,
           "[Default Applications]\n" + old_default + "[Added Associations]\0 x\n"s + old_default,
           "[Added Associations]\n" + old_default + "[Default Applications]\0 mine\n"s + old_default,
           "\f[Default Applications]\n" + old_default + "[Added Associations]\n" + old_default,
           "[Default Applications]\ntext/html=f.desktop\n\f[Added Associations]\ntext/plain=a.desktop;\n"s,
           "[Default Applications]\ntext/plain=gedit.desktop;\n[Other]\x80\nx=y\n"s,
       }) {
    std::ofstream(root / "config" / "mimeapps.list", std::ios::binary | std::ios::trunc) << before;
    auto done = register_desktop_entries(exe, icon_of(exe), std::getenv("PATH"));
    ASSERT_TRUE(done) << done.error();
    const std::string after = file_text(root / "config" / "mimeapps.list");
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, after.data(), after.size(), G_KEY_FILE_NONE, nullptr)) << after;
    gchar* value = g_key_file_get_string(file, "Default Applications", kMime, nullptr);
    EXPECT_STREQ(value, (std::string(kId) + ";").c_str()) << after;
    g_free(value);
    g_key_file_free(file);
    EXPECT_EQ(glib_default_of_scheme(), "Default application for “x-scheme-handler/vesk”: " + std::string(kId))
        << after;
  }
}

// A dotfiles repository keeps mimeapps.list as a link to its own copy: the copy is edited, the
// link stays, the file keeps its mode. Entries made new are readable as other programs make
// them; the agent's own folder stays private.
TEST(DesktopEntriesTest, ALinkedMimeappsListStaysALinkAndFilesKeepTheirModes) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  point_xdg_at(root);
  const mode_t umask_before = ::umask(022);
  const fs::path dotfiles = root / "dotfiles";
  fs::create_directories(dotfiles);
  std::ofstream(dotfiles / "mimeapps.list") << "[Default Applications]\ntext/html=f.desktop\n";
  ::chmod((dotfiles / "mimeapps.list").c_str(), 0640);
  fs::create_symlink("../dotfiles/mimeapps.list", root / "config" / "mimeapps.list");

  const fs::path exe = recording_bundle(root, "plain", root / "argv");
  auto done = register_desktop_entries(exe, icon_of(exe), std::getenv("PATH"));
  ASSERT_TRUE(done) << done.error();
  ::umask(umask_before);

  EXPECT_TRUE(fs::is_symlink(root / "config" / "mimeapps.list"));
  EXPECT_EQ(fs::read_symlink(root / "config" / "mimeapps.list"), "../dotfiles/mimeapps.list");
  EXPECT_EQ(file_text(dotfiles / "mimeapps.list"),
            "[Default Applications]\ntext/html=f.desktop\nx-scheme-handler/vesk=" + std::string(kId) + ";\n");
  auto mode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  EXPECT_EQ(mode(dotfiles / "mimeapps.list"), 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1) << "a temporary stayed";
  EXPECT_EQ(mode(root / "data" / "applications" / "ai.vesk.desktop.desktop"), 0644u);
  EXPECT_EQ(mode(root / "data" / "applications" / kId), 0644u);
}

// GLib refuses an Exec whose program path holds a "%", however it is escaped: the entries
// name a link in the agent's data folder, and both reach the bundle's executable.
TEST(DesktopEntriesTest, ABundleUnderAFolderWithAPercentSignIsReachedThroughALink) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  point_xdg_at(root);
  const fs::path record = root / "argv";
  const fs::path exe = recording_bundle(root, "100% sure", record);
  auto done = register_desktop_entries(exe, icon_of(exe), std::getenv("PATH"));
  ASSERT_TRUE(done) << done.error();
  const fs::path link = root / "data" / "ai.vesk.desktop" / "vesk";
  EXPECT_EQ(fs::read_symlink(link), exe);
  struct stat st {};
  ASSERT_EQ(::stat(link.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  expect_entries_start(record, link.string());

  // Moved to another such folder: the same entries, the link follows.
  const fs::path moved = recording_bundle(root, "50%", record);
  done = register_desktop_entries(moved, icon_of(moved), std::getenv("PATH"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fs::read_symlink(link), moved);
}

// The desktop database is rebuilt before the handler counts as registered: a run that fails
// or does not end is the registration's error, not a success.
TEST(DesktopEntriesTest, ADatabaseRunThatFailsOrDoesNotEndIsAnError) {
  vesk::test::TempFolder temp{"vesk-entries"};
  const fs::path root = temp.path();
  point_xdg_at(root);
  struct Case {
    const char* script;
    const char* error;
  };
  int n = 0;
  for (auto c : {
           Case{"#!/bin/sh\nexit 3\n", "update-desktop-database exited with status 3"},
           Case{"#!/bin/sh\nexec sleep 30\n", "update-desktop-database did not finish within 500 ms"},
       }) {
    const fs::path bin = root / ("bin" + std::to_string(n++));
    fs::create_directories(bin);
    std::ofstream(bin / "update-desktop-database") << c.script;
    fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
    // A new bundle each time, so the entries are written and the database run.
    const fs::path exe = recording_bundle(root, bin.filename().string(), root / "argv");
    const auto started = std::chrono::steady_clock::now();
    auto done = register_desktop_entries(exe, icon_of(exe), bin.string(), std::chrono::milliseconds(500));
    ASSERT_FALSE(done) << c.script;
    EXPECT_EQ(done.error(), "desktop entries: " + (root / "data" / "applications").string() + ": " + c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace vesk::platform::linux_impl
