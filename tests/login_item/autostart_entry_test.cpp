// The autostart entry's bytes, and what a desktop's own reader makes of its Exec line.
#include "linux/session/xdg_autostart.h"
#include "platform/login_item.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

namespace vesk::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

std::string entry_with(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Vesk\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

TEST(AutostartEntryTest, Bytes) {
  struct Case {
    const char* executable;
    const char* exec;
  };
  for (auto c : {
           Case{"/opt/Vesk.app/Contents/MacOS/vesk", R"("/opt/Vesk.app/Contents/MacOS/vesk" --autostart)"},
           Case{"/home/m/My Apps/Vesk.app/Contents/MacOS/vesk",
                R"("/home/m/My Apps/Vesk.app/Contents/MacOS/vesk" --autostart)"},
           Case{"/home/m/say \"hi\"/vesk", R"("/home/m/say \\"hi\\"/vesk" --autostart)"},
           Case{"/home/m/100%/vesk", R"("/home/m/100%%/vesk" --autostart)"},
           Case{"/home/m/a b\"c%d/vesk", R"("/home/m/a b\\"c%%d/vesk" --autostart)"},
           Case{"/home/m/$HOME/`id`/vesk", R"("/home/m/\\$HOME/\\`id\\`/vesk" --autostart)"},
           Case{"/home/m/back\\slash/vesk", R"("/home/m/back\\\\slash/vesk" --autostart)"},
           Case{"/home/m/it's;ok&/vesk", R"("/home/m/it's;ok&/vesk" --autostart)"},
       }) {
    auto entry = autostart_entry(c.executable, {"--autostart"});
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(*entry, entry_with(c.exec)) << c.executable;
  }
}

TEST(AutostartEntryTest, RefusesWhatOneLineCannotHold) {
  for (const char* path :
       {"/home/m/two\nlines/vesk", "/home/m/cr\r/vesk", "/home/m/tab\t/vesk", "/home/m/bad\xff/vesk"}) {
    auto entry = autostart_entry(path, {"--autostart"});
    ASSERT_FALSE(entry) << path;
    EXPECT_TRUE(entry.error().starts_with("autostart entry: ")) << entry.error();
  }
}

TEST(AutostartEntryTest, SwitchedOffInTheDesktopsSettings) {
  struct Case {
    const char* entry;
    bool enabled;
  };
  for (auto c : {
           Case{"[Desktop Entry]\nExec=x\n", true},
           Case{"[Desktop Entry]\nHidden=true\n", false},
           Case{"[Desktop Entry]\nHidden = true\r\n", false},
           Case{"[Desktop Entry]\nHidden=false\n", true},
           Case{"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
           Case{"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
           // Another group's keys say nothing about the entry.
           Case{"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
           Case{"", true},
       }) {
    EXPECT_EQ(autostart_entry_enabled(c.entry), c.enabled) << c.entry;
  }
}

// The Desktop Entry reading order: the string value's escapes, then "%%", then the quoting.
// GLib's own reader is used for the first and the last.
TEST(AutostartEntryTest, ReadBackPerTheRulesItIsOnePathAndOneArgument) {
  for (const char* path : {"/opt/Vesk.app/Contents/MacOS/vesk", "/home/m/100% sure/vesk", "/a\\b/$x/`y`/\"z\"/vesk"}) {
    auto entry = autostart_entry(path, {"--autostart"});
    ASSERT_TRUE(entry);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(file, entry->data(), entry->size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    std::string unpercented;
    for (const char* c = exec; *c; ++c) {
      if (c[0] == '%' && c[1] == '%') ++c;
      unpercented += *c;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(unpercented.c_str(), &argc, &argv, nullptr));
    ASSERT_EQ(argc, 2) << path;
    EXPECT_STREQ(argv[0], path);
    EXPECT_STREQ(argv[1], "--autostart");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
  }
}

// GLib's desktop-app reader, as GNOME's session starts autostart entries with it, runs
// exactly that executable with exactly that argument, however odd the path. (It refuses an
// Exec whose program path holds a "%", which it checks before undoing "%%".)
TEST(AutostartEntryTest, TheDesktopStartsExactlyThatExecutable) {
  vesk::test::TempFolder temp{"vesk-autostart"};
  const fs::path root = temp.path();
  for (const char* folder : {"plain", "a blank", "say \"hi\"", "$HOME `x` \\ it's;&|"}) {
    fs::path dir = root / folder / "Vesk.app" / "Contents" / "MacOS";
    fs::create_directories(dir);
    fs::path exe = dir / "vesk";
    fs::path record = root / "argv";
    fs::remove(record);
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
    fs::permissions(exe, fs::perms::owner_all);
    auto entry = autostart_entry(exe, {"--autostart"});
    ASSERT_TRUE(entry);
    fs::path file = root / "ai.vesk.desktop.desktop";
    std::ofstream(file) << *entry;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << folder;
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);
    for (int i = 0; i < 2000 && !fs::exists(record); ++i) g_usleep(10000);
    // The script writes its record in one go; wait until the second line is there.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
      text = vesk::test::file_text(record);
      if (text.ends_with("--autostart\n")) break;
      g_usleep(10000);
    }
    EXPECT_EQ(text, exe.string() + "\n--autostart\n") << folder;
  }
}

// GLib refuses a program path with a "%" in it, so the login item of a bundle under such a
// folder names a link in the agent's data folder; the entry is readable as others' are.
TEST(AutostartEntryTest, TheLoginItemOfABundleUnderAFolderWithAPercentSignStartsIt) {
  vesk::test::TempFolder temp{"vesk-autostart"};
  const fs::path root = temp.path();
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  const fs::path dir = root / "100% sure" / "Vesk.app" / "Contents" / "MacOS";
  fs::create_directories(dir);
  const fs::path exe = dir / "vesk";
  const fs::path record = root / "argv";
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);

  const mode_t umask_before = ::umask(022);
  auto enabled = make_launch_agent({.executable = exe})->enable();
  ::umask(umask_before);
  ASSERT_TRUE(enabled) << enabled.error();
  const fs::path file = root / "config" / "autostart" / "ai.vesk.desktop.desktop";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const fs::path link = root / "data" / "ai.vesk.desktop" / "vesk";
  EXPECT_EQ(fs::read_symlink(link), exe);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  ASSERT_NE(info, nullptr) << "GLib refused the autostart entry";
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  std::string text;
  for (int i = 0; i < 2000 && !text.ends_with("--autostart\n"); ++i) {
    text = vesk::test::file_text(record);
    g_usleep(10000);
  }
  EXPECT_EQ(text, link.string() + "\n--autostart\n");
}

}  // namespace
}  // namespace vesk::platform::linux_impl
