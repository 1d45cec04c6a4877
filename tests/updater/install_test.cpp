#include "updater/install.h"

#include "base/runtime.h"
#include "support/engine_harness.h"
#include "support/log_capture.h"
#include "update_fixture.h"
#include "updater/bundle_install.h"
#include "updater/update_check.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

namespace vesk::updater {
namespace {

namespace fs = std::filesystem;
using test::Entry;

// check_update_location for a process that cannot bypass permissions: as root the check
// runs in a child that becomes "nobody" first.
std::string location_as_user(const fs::path& exe) {
  auto run = [&] {
    test::UpdaterApp app(exe.parent_path());
    app.set_executable(exe);
    auto r = check_update_location(app);
    return r ? std::string("ok ") + r->string() : r.error();
  };
  if (::geteuid() != 0) return run();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    std::string out = run();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(CheckUpdateLocation, GivesTheBundleOrTheFirstReason) {
  auto dir = test::TempFolder("vesk-updater");
  const fs::path root = dir.path();
  auto exe_in = [](const fs::path& bundle) { return bundle / "Contents" / "MacOS" / "vesk"; };

  test::UpdaterApp app(root);
  app.set_executable(std::nullopt);
  EXPECT_EQ(check_update_location(app).error(), "no executable path");

  struct Row {
    fs::path exe;
    std::string expected;
  };
  fs::path good = root / "Apps" / "Vesk.app";
  test::make_installed_bundle(root / "Apps", "old");
  fs::path translocated = root / "AppTranslocation" / "X" / "Vesk.app";
  test::make_installed_bundle(translocated.parent_path(), "old");
  const std::vector<Row> rows{
      {root / "build" / "vesk", "not in an app bundle"},
      {root / "Vesk.app" / "MacOS" / "vesk", "not in an app bundle"},
      {root / "Vesk.App" / "Contents" / "MacOS" / "vesk", "not in an app bundle"},
      {root / "Vesk" / "Contents" / "MacOS" / "vesk", "not in an app bundle"},
      {root / "Vesk.app" / "contents" / "MacOS" / "vesk", "not in an app bundle"},
      {exe_in(translocated), "translocated"},
      {exe_in(fs::path("/Vesk.app")), "not writable"},
      {exe_in(good), "ok " + good.string()},
  };
  for (const auto& row : rows) {
    app.set_executable(row.exe);
    auto r = check_update_location(app);
    EXPECT_EQ(r ? "ok " + r->string() : r.error(), row.expected) << row.exe;
  }
}

TEST(CheckUpdateLocation, AReadOnlyParentOrBundleIsNotWritable) {
  auto dir = test::TempFolder("vesk-updater");
  fs::permissions(dir.path(), fs::perms::all);
  fs::path apps = dir.path() / "Apps";
  fs::path exe = test::make_installed_bundle(apps, "old");
  for (const auto& d : {apps, apps / "Vesk.app", apps / "Vesk.app" / "Contents", apps / "Vesk.app" / "Contents" / "MacOS"})
    fs::permissions(d, fs::perms::all);
  EXPECT_EQ(location_as_user(exe), "ok " + (apps / "Vesk.app").string());

  fs::permissions(apps, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(location_as_user(exe), "not writable");
  fs::permissions(apps, fs::perms::all);
  fs::permissions(apps / "Vesk.app", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(location_as_user(exe), "not writable");
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    test::set_updater_public_key(keys_.public_key());
    exe_ = test::make_installed_bundle(apps(), "old");
    app_->set_executable(exe_);
    fs::create_directories(app_->data_dir());
    old_tree_ = test::tree_of(apps());
  }

  fs::path apps() const { return dir_.path() / "Apps"; }
  fs::path bundle() const { return apps() / "Vesk.app"; }
  fs::path marker() const { return app_->data_dir() / "relaunch-after-update"; }

  // Puts a signed archive of `entries` in the folder for updates and the slot.
  void hold(const std::string& bytes, const std::string& version = "0.9.0") {
    fs::path path = app_->cache_dir() / "updates" / archive_file_name(version);
    test::spit(path, bytes);
    slot_ = PendingUpdate{UpdateRecord{version, "https://h/a", keys_.sign(bytes, archive_file_name(version))}, path};
  }
  std::expected<void, std::string> install(RelaunchMode mode = RelaunchMode::quiet) {
    return test::await(install_update_and_restart(*app_, slot_, mode, *clock_));
  }

  test::TempFolder dir_ = test::TempFolder("vesk-updater");
  test::KeyPair keys_{dir_.path() / "keys"};
  std::shared_ptr<test::UpdaterApp> app_ = std::make_shared<test::UpdaterApp>(dir_.path());
  std::unique_ptr<rt::DrivenClock> clock_ = std::make_unique<rt::DrivenClock>(test::at("2026-01-02T03:04:05.678Z"));
  PendingSlot slot_;
  fs::path exe_;
  std::string old_tree_;
  test::LogCapture lines_;
};

TEST_F(Install, ASuccessfulInstallSwapsTheBundleWritesTheMarkerAndRestarts) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  fs::path archive = slot_->archive_path;
  ASSERT_TRUE(install(RelaunchMode::panel));
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(test::slurp(exe_), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::read_symlink(bundle() / "Contents" / "Resources" / "current"), "notes.txt");
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"}) << "nothing left beside the bundle";
  EXPECT_EQ(test::slurp(marker()), "panel 1767323045678");
  EXPECT_EQ(app_->restarts(), std::vector<fs::path>{exe_});
  EXPECT_EQ(lines_.lines(), std::vector<std::string>{"updater: 0.9.0 installed, restarting"});
}

TEST_F(Install, AnEmptySlotFailsAndTouchesNoFile) {
  test::spit(marker(), "quiet 1");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no update held");
  EXPECT_EQ(test::slurp(marker()), "quiet 1");
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(Install, AnArchiveAlteredAfterItsDownloadFailsAndIsRemoved) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  std::string bytes = test::slurp(slot_->archive_path);
  bytes[bytes.size() / 3] ^= 1;
  test::spit(slot_->archive_path, bytes);
  test::spit(marker(), "quiet 1");
  fs::path archive = slot_->archive_path;
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signature: the signature does not match the archive");
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(marker())) << "a failed install removes any marker";
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(Install, HostileArchivesAreRefusedAndTheOldBundleStays) {
  const std::string exec = "#!/bin/sh\necho evil\n";
  auto with = [&](std::vector<Entry> extra) {
    auto entries = test::bundle_entries(exec);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Row {
    std::vector<Entry> entries;
    std::string error;
  };
  const std::vector<Row> rows{
      {with({test::file_entry("/tmp/vesk-evil-absolute", "x")}), "archive: an entry has an absolute path or \"..\""},
      {with({test::file_entry("Vesk.app/../../evil", "x")}), "archive: an entry has an absolute path or \"..\""},
      {with({test::file_entry("Other.app/x", "x")}), "archive: an entry lies outside the one top-level Vesk.app"},
      {with({test::file_entry("README", "x")}), "archive: an entry lies outside the one top-level Vesk.app"},
      {with({Entry{"Vesk.app/Contents/out", AE_IFLNK, "", "../../../outside", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/abs", AE_IFLNK, "", "/etc/passwd", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/hard", AE_IFREG, "", "", "../evil", 0644}}),
       "archive: a hard link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/null", AE_IFCHR, "", "", "", 0666}}),
       "archive: an entry is a device, socket or pipe"},
      {with({Entry{"Vesk.app/Contents/fifo", AE_IFIFO, "", "", "", 0666}}),
       "archive: an entry is a device, socket or pipe"},
      {{test::file_entry("Vesk.app", "not a folder")}, "archive: Vesk.app is not a folder"},
      {{test::dir_entry("Vesk.app/"), test::file_entry("Vesk.app/Contents/Resources/x", "no executable")},
       "archive: the bundle holds no executable Contents/MacOS/vesk"},
      // A link inside the bundle, then a file written through it.
      {with({Entry{"Vesk.app/Contents/via", AE_IFLNK, "", "..", "", 0777},
             test::file_entry("Vesk.app/Contents/via/Contents/MacOS/x", "x")}),
       ""},
  };
  for (const auto& row : rows) {
    hold(test::make_archive(row.entries));
    fs::path archive = slot_->archive_path;
    auto r = install();
    ASSERT_FALSE(r) << row.error;
    if (!row.error.empty()) {
      EXPECT_EQ(r.error(), row.error);
    }
    EXPECT_FALSE(slot_);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(test::tree_of(apps()), old_tree_) << row.error;
    EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"}) << row.error;
  }
  EXPECT_FALSE(fs::exists("/tmp/vesk-evil-absolute"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outside"));
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(Install, AFailedRestartIsAnErrorAndRemovesTheMarker) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  app_->fail_restart("exec format error");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "restart: exec format error");
  EXPECT_FALSE(fs::exists(marker()));
}

TEST(RelaunchMarker, HoldsTheModeAndTheMillisecondsWithoutALineEnd) {
  auto dir = test::TempFolder("vesk-updater");
  test::UpdaterApp app(dir.path());
  write_relaunch_marker(app, RelaunchMode::quiet, test::at("2026-01-02T03:04:05.678999Z"));
  EXPECT_FALSE(fs::exists(app.data_dir())) << "without a data folder nothing is written";
  fs::create_directories(app.data_dir());
  write_relaunch_marker(app, RelaunchMode::quiet, test::at("2026-01-02T03:04:05.678999Z"));
  EXPECT_EQ(test::slurp(app.data_dir() / "relaunch-after-update"), "quiet 1767323045678");
  write_relaunch_marker(app, RelaunchMode::panel, test::at("1970-01-01T00:00:00Z"));
  EXPECT_EQ(test::slurp(app.data_dir() / "relaunch-after-update"), "panel 0");
}

// The agent replaces itself with the new bundle's executable, which records what it got.
TEST(InstallAndExec, TheNewExecutableReplacesTheProcess) {
  auto dir = test::TempFolder("vesk-updater");
  const fs::path root = dir.path();
  test::KeyPair keys(root / "keys");
  test::spit(root / "key.b64", keys.public_key());
  fs::path exe = test::make_installed_bundle(root / "Apps", "old");
  fs::create_directories(root / "data" / "ai.vesk.desktop");
  std::string script = fmt::format(
      "#!/bin/sh\n{{ printf 'args:'; for a in \"$@\"; do printf ' %s' \"$a\"; done; printf '\\nmarker: ';"
      " cat '{}'; printf '\\n'; }} > '{}'\n",
      (root / "data" / "ai.vesk.desktop" / "relaunch-after-update").string(), (root / "record.txt").string());
  std::string bytes = test::make_archive(test::bundle_entries(script));
  fs::path archive = root / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz";
  test::spit(archive, bytes);
  test::spit(root / "sig.b64", keys.sign(bytes, "Vesk_0.9.0.app.tar.gz"));

  EXPECT_EQ(test::run_program({VESK_INSTALL_AGENT, root.string(), "second"}), 0);
  std::string record = test::slurp(root / "record.txt");
  EXPECT_TRUE(record.starts_with(fmt::format("args: {} second\nmarker: quiet ", root.string()))) << record;
  EXPECT_EQ(test::slurp(exe), script);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(test::names_in(root / "Apps"), std::vector<std::string>{"Vesk.app"});
}

}  // namespace
}  // namespace vesk::updater
