#include "updater/install.h"

#include "base/clock.h"
#include "base/runtime.h"
#include "base/time.h"
#include "base/unique_fd.h"
#include "support/engine_harness.h"
#include "support/log_capture.h"
#include "update_fixture.h"
#include "updater/bundle_install.h"
#include "updater/kept_bundle.h"
#include "updater/update_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <sstream>

namespace vesk::updater {
namespace {

namespace fs = std::filesystem;
using test::Entry;

// What `body` returns when run in a child process; "child failed" when it did not finish.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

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
  return in_child([&] {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    return run();
  });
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
  for (const auto& d :
       {apps, apps / "Vesk.app", apps / "Vesk.app" / "Contents", apps / "Vesk.app" / "Contents" / "MacOS"})
    fs::permissions(d, fs::perms::all);
  EXPECT_EQ(location_as_user(exe), "ok " + (apps / "Vesk.app").string());

  fs::permissions(apps, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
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
    fs::copy(bundle(), old_copy(), fs::copy_options::recursive);
  }

  fs::path apps() const { return dir_.path() / "Apps"; }
  fs::path bundle() const { return apps() / "Vesk.app"; }
  fs::path marker() const { return app_->data_dir() / "relaunch-after-update"; }
  // The old bundle as it was, copied before the install.
  fs::path old_copy() const { return dir_.path() / "old-copy"; }
  // The one staging folder beside the bundle, or none.
  fs::path only_staging() const {
    fs::path found;
    for (const auto& name : test::names_in(apps())) {
      if (!name.starts_with(".vesk-update-")) continue;
      EXPECT_TRUE(found.empty()) << "a second staging folder " << name;
      found = apps() / name;
    }
    return found;
  }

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

TEST_F(Install, ASuccessfulInstallSwapsTheBundleKeepsThePreviousWritesTheMarkerAndRestarts) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  fs::path archive = slot_->archive_path;
  ASSERT_TRUE(install(RelaunchMode::panel));
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(test::file_text(exe_), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::read_symlink(bundle() / "Contents" / "Resources" / "current"), "notes.txt");
  EXPECT_EQ(test::file_text(marker()), "panel 1767323045678");
  EXPECT_EQ(app_->restarts(), std::vector<fs::path>{exe_});
  EXPECT_EQ(lines_.lines(), std::vector<std::string>{"updater: 0.9.0 installed, restarting"});

  // Until the new bundle has started, the previous one waits beside it with the record.
  fs::path staging = only_staging();
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(test::names_in(staging), (std::vector<std::string>{"Vesk.app", "kept"}));
  EXPECT_EQ(test::tree_of(staging / "Vesk.app"), test::tree_of(old_copy()));
  auto record = parse_kept_record(test::file_text(staging / "kept"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->installed, folder_id(bundle()));
  EXPECT_EQ(record->previous, folder_id(staging / "Vesk.app"));
  EXPECT_EQ(record->pid, ::getpid());
  EXPECT_EQ(record->boot_id, current_boot_id());
  EXPECT_FALSE(record->boot_id.empty());

  // This process is the new bundle's first start: it keeps the previous one until its setup
  // ends, then the previous one goes.
  auto settled = settle_update_at_start(exe_);
  EXPECT_EQ(settled.unconfirmed, staging);
  EXPECT_FALSE(settled.restart_into);
  EXPECT_TRUE(fs::exists(staging / "kept"));
  confirm_update(staging);
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"}) << "nothing left beside the bundle";
  EXPECT_EQ(test::file_text(exe_), "#!/bin/sh\necho new\n");
}

TEST_F(Install, AnEmptySlotFailsAndTouchesNoFile) {
  test::spit(marker(), "quiet 1");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no update held");
  EXPECT_EQ(test::file_text(marker()), "quiet 1");
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(Install, AnArchiveAlteredAfterItsDownloadFailsAndIsRemoved) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  std::string bytes = test::file_text(slot_->archive_path);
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
      // Each link's own text stays inside; followed, the second leaves the bundle.
      {with({Entry{"Vesk.app/Contents/MacOS/up", AE_IFLNK, "", "../..", "", 0777},
             Entry{"Vesk.app/Contents/MacOS/t", AE_IFLNK, "", "up/../../..", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/MacOS/t", AE_IFLNK, "", "up/../../..", "", 0777},
             Entry{"Vesk.app/Contents/MacOS/up", AE_IFLNK, "", "../..", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/a", AE_IFLNK, "", "b/..", "", 0777},
             Entry{"Vesk.app/Contents/b", AE_IFLNK, "", "../..", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      {with({Entry{"Vesk.app/Contents/loop", AE_IFLNK, "", "loop/x", "", 0777}}),
       "archive: a symbolic link points outside the bundle"},
      // Through the chain, a file written outside, or a hard link to a file outside.
      {with({Entry{"Vesk.app/Contents/MacOS/up", AE_IFLNK, "", "../..", "", 0777},
             Entry{"Vesk.app/Contents/MacOS/t", AE_IFLNK, "", "up/../../..", "", 0777},
             test::file_entry("Vesk.app/Contents/MacOS/t/evil", "x")}),
       ""},
      {with({Entry{"Vesk.app/Contents/MacOS/up", AE_IFLNK, "", "../..", "", 0777},
             Entry{"Vesk.app/Contents/MacOS/t", AE_IFLNK, "", "up/../../..", "", 0777},
             Entry{"Vesk.app/Contents/h", AE_IFREG, "", "", "Vesk.app/Contents/MacOS/t/secret", 0644}}),
       "archive: a hard link points outside the bundle"},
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
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(Install, ALinkChainThatStaysInsideIsInstalled) {
  auto entries = test::bundle_entries("#!/bin/sh\necho new\n");
  entries.push_back(Entry{"Vesk.app/Contents/MacOS/up", AE_IFLNK, "", "..", "", 0777});
  entries.push_back(Entry{"Vesk.app/Contents/MacOS/notes", AE_IFLNK, "", "up/../Contents/Resources/current", "", 0777});
  hold(test::make_archive(entries));
  ASSERT_TRUE(install());
  EXPECT_EQ(test::file_text(bundle() / "Contents" / "MacOS" / "notes"), "resources");
}

// An archive that unpacks past the limits is refused before its data is written, and only
// the staging folder (removed) ever held anything of it.
TEST_F(Install, SizeAndEntryBombsAreRefusedAndTheStagingGoes) {
  const auto limits = kUnpackLimits;
  std::vector<Entry> size_bomb = test::bundle_entries("#!/bin/sh\necho new\n");
  Entry zeros = test::file_entry("Vesk.app/Contents/Resources/zeros", "");
  zeros.declared = static_cast<la_int64_t>(limits.max_bytes);
  size_bomb.push_back(zeros);
  std::vector<Entry> entry_bomb = test::bundle_entries("#!/bin/sh\necho new\n");
  entry_bomb.push_back(test::dir_entry("Vesk.app/Contents/Resources/many/"));
  for (std::uint64_t i = 0; entry_bomb.size() <= limits.max_entries; ++i)
    entry_bomb.push_back(test::file_entry(fmt::format("Vesk.app/Contents/Resources/many/{}", i), ""));
  // The inode bomb of a reliability run: 200 files, each 300 folders deep, that the archive
  // does not list; libarchive made every folder on their way.
  std::vector<Entry> deep_bomb = test::bundle_entries("#!/bin/sh\necho new\n");
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  for (int i = 0; i < 200; ++i) deep_bomb.push_back(test::file_entry(fmt::format("Vesk.app/{}{}/f", deep, i), ""));
  // Few entries, each in folders of its own that only their paths name.
  std::vector<Entry> folder_bomb = test::bundle_entries("#!/bin/sh\necho new\n");
  for (std::uint64_t i = 0; 6 * i <= limits.max_entries; ++i)
    folder_bomb.push_back(test::file_entry(fmt::format("Vesk.app/{0}/a{0}/b{0}/c{0}/d{0}/f", i), ""));
  ASSERT_LT(folder_bomb.size(), limits.max_entries);

  struct Row {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Row> rows{
      {"size", test::make_archive(size_bomb),
       fmt::format("archive: it unpacks to more than {} MiB, far more than a bundle holds", limits.max_bytes >> 20)},
      {"entries", test::make_archive(entry_bomb),
       fmt::format("archive: more than {} entries, far more than a bundle holds", limits.max_entries)},
      {"depth", test::make_archive(deep_bomb),
       fmt::format("archive: an entry lies more than {} folders deep, far more than a bundle holds", limits.max_depth)},
      {"unlisted folders", test::make_archive(folder_bomb),
       fmt::format("archive: more than {} entries, far more than a bundle holds", limits.max_entries)},
  };
  for (const auto& row : rows) {
    EXPECT_LT(row.bytes.size(), 1u << 20) << row.name << ": a small archive";
    hold(row.bytes);
    auto r = install();
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(test::tree_of(apps()), old_tree_) << row.name;
    EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"}) << row.name;
    EXPECT_EQ(test::names_in(dir_.path()), (std::vector<std::string>{"Apps", "cache", "data", "keys", "old-copy"}))
        << row.name;
  }
}

// The limits count the whole archive: many files each far below the size limit, and the
// entries of every kind.
TEST(UnpackUpdateArchive, TheLimitsCountEveryEntry) {
  auto dir = test::TempFolder("vesk-updater");
  const UnpackLimits limits{1u << 20, 12};
  auto entries = test::bundle_entries("#!/bin/sh\n");
  for (int i = 0; i < 3; ++i)
    entries.push_back(test::file_entry(fmt::format("Vesk.app/f{}", i), std::string(300'000, 'x')));
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_TRUE(unpack_update_archive(test::make_archive(entries), dir / "a", limits));

  entries.push_back(test::file_entry("Vesk.app/f3", std::string(300'000, 'x')));
  auto r = unpack_update_archive(test::make_archive(entries), dir / "b", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive: it unpacks to more than 1 MiB, far more than a bundle holds");

  entries.pop_back();
  entries.push_back(test::dir_entry("Vesk.app/d1/"));
  entries.push_back(test::dir_entry("Vesk.app/d2/"));
  EXPECT_TRUE(unpack_update_archive(test::make_archive(entries), dir / "c", limits));
  entries.push_back(Entry{"Vesk.app/l", AE_IFLNK, "", "f1", "", 0777});
  r = unpack_update_archive(test::make_archive(entries), dir / "d", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive: more than 12 entries, far more than a bundle holds");
}

TEST_F(Install, ATrustedCommentWithoutTheArchivesNameIsRefused) {
  std::string bytes = test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n"));
  struct Row {
    std::string comment;
    std::string error;
  };
  const std::vector<Row> rows{
      {"release build", "signature: the signature's trusted comment names no archive"},
      {"timestamp:1\thashed", "signature: the signature's trusted comment names no archive"},
      {"timestamp:1\tfile:Vesk_0.8.5.app.tar.gz", "signature: the signature was made for another archive"},
      {"timestamp:1\tfile:", "signature: the signature was made for another archive"},
  };
  for (const auto& row : rows) {
    fs::path path = app_->cache_dir() / "updates" / archive_file_name("0.9.0");
    test::spit(path, bytes);
    slot_ = PendingUpdate{UpdateRecord{"0.9.0", "https://h/a", keys_.sign(bytes, "x", false, row.comment)}, path};
    auto r = install();
    ASSERT_FALSE(r) << row.comment;
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(test::tree_of(apps()), old_tree_);
  }
  hold(bytes);
  EXPECT_TRUE(install()) << "the same archive, signed with its name";
}

TEST_F(Install, AFailedRestartPutsThePreviousBundleBackAndRemovesTheMarker) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  app_->fail_restart("exec format error");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "restart: exec format error");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"});
}

TEST_F(Install, WhereTheExchangeIsRefusedTwoRenamesDoTheSameAndTheWayBack) {
  test::refuse_exchange(true);
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  ASSERT_TRUE(install());
  EXPECT_EQ(test::file_text(exe_), "#!/bin/sh\necho new\n");
  fs::path staging = only_staging();
  EXPECT_EQ(test::names_in(staging), (std::vector<std::string>{"kept", "previous.app"}));
  EXPECT_EQ(test::tree_of(staging / "previous.app"), test::tree_of(old_copy()));

  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho newer\n")));
  confirm_update(staging);
  app_->fail_restart("exec format error");
  EXPECT_FALSE(install());
  test::refuse_exchange(false);
  EXPECT_EQ(test::file_text(exe_), "#!/bin/sh\necho new\n") << "the one before the failed restart";
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"});
}

TEST(RelaunchArguments, TheRestartIsNoLoginLaunch) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(relaunch_arguments({"/a/vesk", "--autostart"}), Args{"/a/vesk"});
  EXPECT_EQ(relaunch_arguments({"/a/vesk", "--autostart", "x", "--autostart"}), (Args{"/a/vesk", "x"}));
  EXPECT_EQ(relaunch_arguments({"/a/vesk", "--autostart=1", "-autostart"}),
            (Args{"/a/vesk", "--autostart=1", "-autostart"}));
  EXPECT_EQ(relaunch_arguments({"--autostart"}), Args{"--autostart"}) << "the program's own name stays";
  EXPECT_EQ(relaunch_arguments({}), Args{});
}

TEST(RelaunchMarker, HoldsTheModeAndTheMillisecondsWithoutALineEnd) {
  auto dir = test::TempFolder("vesk-updater");
  test::UpdaterApp app(dir.path());
  write_relaunch_marker(app, RelaunchMode::quiet, test::at("2026-01-02T03:04:05.678999Z"));
  EXPECT_FALSE(fs::exists(app.data_dir())) << "without a data folder nothing is written";
  fs::create_directories(app.data_dir());
  write_relaunch_marker(app, RelaunchMode::quiet, test::at("2026-01-02T03:04:05.678999Z"));
  EXPECT_EQ(test::file_text(app.data_dir() / "relaunch-after-update"), "quiet 1767323045678");
  write_relaunch_marker(app, RelaunchMode::panel, test::at("1970-01-01T00:00:00Z"));
  EXPECT_EQ(test::file_text(app.data_dir() / "relaunch-after-update"), "panel 0");
}

TEST_F(Install, AStartRemovesOurLeftoverStagingFoldersAndNothingElse) {
  fs::create_directories(apps() / ".vesk-update-aaaaaa");
  fs::path partial = apps() / ".vesk-update-bbbbbb" / "Vesk.app" / "Contents";
  test::spit(partial / "MacOS" / "vesk", "half");
  fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_exec);
  // A record whose previous bundle still stands: the exchange never happened.
  fs::path unswapped = apps() / ".vesk-update-cccccc";
  fs::create_directories(unswapped / "Vesk.app");
  test::spit(unswapped / "kept", kept_record_text(KeptRecord{*folder_id(bundle()), *folder_id(unswapped / "Vesk.app"),
                                                             ::getpid(), current_boot_id()}));
  // Not ours: other names, a file, a link to a folder elsewhere.
  fs::create_directories(apps() / ".vesk-update-toolong1");
  test::spit(apps() / ".vesk-update-dddddd", "a file");
  test::spit(dir_.path() / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(dir_.path() / "elsewhere", apps() / ".vesk-update-eeeeee");
  fs::create_directories(apps() / "other");

  auto settled = settle_update_at_start(exe_);
  EXPECT_FALSE(settled.unconfirmed);
  EXPECT_FALSE(settled.restart_into);
  EXPECT_EQ(test::names_in(apps()), (std::vector<std::string>{".vesk-update-dddddd", ".vesk-update-eeeeee",
                                                              ".vesk-update-toolong1", "Vesk.app", "other"}));
  EXPECT_EQ(test::file_text(dir_.path() / "elsewhere" / "keep.txt"), "keep");
  EXPECT_EQ(test::tree_of(bundle()), test::tree_of(old_copy()));

  // Outside a bundle a start looks at nothing.
  fs::create_directories(apps() / ".vesk-update-ffffff");
  EXPECT_FALSE(settle_update_at_start(apps() / "vesk").restart_into);
  EXPECT_TRUE(fs::exists(apps() / ".vesk-update-ffffff"));
}

// Another installed copy beside this one (Second.app) keeps its previous bundle in a staging
// folder, and a third copy is unpacking into one: a start of this copy leaves both, and
// removes only what is its own.
TEST_F(Install, AStartLeavesTheStagingFoldersOfAnotherCopyBesideIt) {
  fs::path second = apps() / "Second.app";
  test::spit(second / "Contents" / "MacOS" / "vesk", "second, new");
  fs::path kept = apps() / ".vesk-update-second";
  test::spit(kept / "Vesk.app" / "Contents" / "MacOS" / "vesk", "second, previous");
  test::spit(kept / "kept",
             kept_record_text(KeptRecord{*folder_id(kept / "Vesk.app"), *folder_id(second), 4242, current_boot_id()}));
  fs::path unpacking = apps() / ".vesk-update-thirdd";
  test::spit(unpacking / "Vesk.app" / "Contents" / "MacOS" / "vesk", "half");
  UniqueFd held(::open(unpacking.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // This copy's own leftover, whose bundles stand nowhere any more.
  fs::path own = apps() / ".vesk-update-ownnnn";
  fs::create_directories(own / "Vesk.app");
  fs::create_directories(own / "gone.app");
  test::spit(own / "kept", kept_record_text(KeptRecord{*folder_id(own / "Vesk.app"), *folder_id(own / "gone.app"), 4242,
                                                       current_boot_id()}));

  auto settled = settle_update_at_start(exe_);
  EXPECT_FALSE(settled.unconfirmed);
  EXPECT_FALSE(settled.restart_into);
  EXPECT_EQ(test::names_in(apps()),
            (std::vector<std::string>{".vesk-update-second", ".vesk-update-thirdd", "Second.app", "Vesk.app"}));
  EXPECT_EQ(test::file_text(kept / "Vesk.app" / "Contents" / "MacOS" / "vesk"), "second, previous");
  EXPECT_TRUE(fs::exists(kept / "kept"));
  EXPECT_EQ(test::tree_of(bundle()), test::tree_of(old_copy()));

  // The unpack ended without its record: the next start removes what it left.
  held = UniqueFd();
  settle_update_at_start(exe_);
  EXPECT_EQ(test::names_in(apps()), (std::vector<std::string>{".vesk-update-second", "Second.app", "Vesk.app"}));
}

// A start other than the update's own relaunch (here a child process, as after a power cut
// during the new bundle's first start) finds the new bundle never confirmed: the previous
// one comes back and this start becomes its executable.
TEST_F(Install, ALaterStartOfAnUnconfirmedBundlePutsThePreviousBack) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  ASSERT_TRUE(install());
  ASSERT_EQ(test::file_text(exe_), "#!/bin/sh\necho new\n");
  const std::string out = in_child([&] {
    auto settled = settle_update_at_start(exe_);
    return fmt::format("{}|{}", settled.unconfirmed ? settled.unconfirmed->string() : "-",
                       settled.restart_into ? settled.restart_into->string() : "-");
  });
  EXPECT_EQ(out, "-|" + exe_.string());
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"});
}

// Two renames cut in between (where the exchange is refused) leave the bundle's place
// empty: a start that looks there puts the previous bundle back.
TEST_F(Install, AStartPutsBackAMissingBundle) {
  hold(test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n")));
  ASSERT_TRUE(install());
  fs::path staging = only_staging();
  fs::rename(staging / "Vesk.app", staging / "previous.app");
  fs::rename(bundle(), staging / "Vesk.app");
  auto settled = settle_update_at_start(exe_);
  EXPECT_EQ(settled.restart_into, exe_);
  EXPECT_EQ(test::tree_of(apps()), old_tree_);
  EXPECT_EQ(test::names_in(apps()), std::vector<std::string>{"Vesk.app"});
}

TEST(KeptRecord, ReadsBackWhatItWritesAndNothingElse) {
  KeptRecord r{{2049, 11}, {2049, 12}, 4242, "5f0c7d2e-0000-4000-8000-000000000001"};
  const std::string text = kept_record_text(r);
  EXPECT_EQ(text, "previous 2049:11\ninstalled 2049:12\npid 4242\nboot 5f0c7d2e-0000-4000-8000-000000000001\n");
  EXPECT_EQ(parse_kept_record(text), r);
  const std::vector<std::string> bad_texts{"",
                                           text.substr(0, text.size() - 1),
                                           text + "x\n",
                                           "installed 2049:12\nprevious 2049:11\npid 4242\nboot b\n",
                                           "previous 2049-11\ninstalled 2049:12\npid 4242\nboot b\n",
                                           "previous 2049:11\ninstalled 2049:12\npid -1x\nboot b\n",
                                           "previous 2049:11\ninstalled 2049:12\npid 4242\nboot \n"};
  for (const auto& bad : bad_texts) EXPECT_FALSE(parse_kept_record(bad)) << bad;
}

// The install with real processes: the bundle's executable is the install agent
// (install_agent.cpp), copied in; the archive holds another copy labelled "new".
class RealInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_dir_ = new test::TempFolder("vesk-updater");
    keys_ = new test::KeyPair(keys_dir_->path());
    new_archive_ = new std::string(archive_with(test::file_text(VESK_INSTALL_AGENT), "new"));
  }
  static void TearDownTestSuite() {
    delete new_archive_;
    delete keys_;
    delete keys_dir_;
  }

  static std::string archive_with(const std::string& executable, const std::string& label) {
    return test::make_archive({test::dir_entry("Vesk.app/"), test::dir_entry("Vesk.app/Contents/"),
                               test::dir_entry("Vesk.app/Contents/MacOS/"),
                               test::file_entry("Vesk.app/Contents/MacOS/vesk", executable, 0755),
                               test::dir_entry("Vesk.app/Contents/Resources/"),
                               test::file_entry("Vesk.app/Contents/Resources/label", label)});
  }

  // The old bundle, the signed archive of `archive`, and the request to install it.
  void prepare(const std::string& archive) {
    fs::path exe = executable();
    fs::create_directories(exe.parent_path());
    fs::copy_file(VESK_INSTALL_AGENT, exe);
    test::spit(bundle() / "Contents" / "Resources" / "label", "old");
    test::spit(root() / "key.b64", keys_->public_key());
    test::spit(root() / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz", archive);
    test::spit(root() / "sig.b64", keys_->sign(archive, "Vesk_0.9.0.app.tar.gz"));
    fs::create_directories(root() / "data" / "ai.vesk.desktop");
    test::spit(root() / "install-now", "");
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path bundle() const { return root() / "Apps" / "Vesk.app"; }
  fs::path executable() const { return bundle() / "Contents" / "MacOS" / "vesk"; }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    std::istringstream text(test::file_text(root() / "starts.log"));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }
  // The label of the bundle at its place, or "nothing".
  std::string standing() const {
    if (!fs::exists(bundle())) return "nothing";
    auto label = read_file(bundle() / "Contents" / "Resources" / "label");
    return label ? *label : "a bundle without a label";
  }
  fs::path failed_note() const { return root() / "data" / "ai.vesk.desktop" / "failed-update"; }
  std::size_t staging_folders() const {
    std::size_t n = 0;
    for (const auto& name : test::names_in(root() / "Apps")) n += name.starts_with(".vesk-update-");
    return n;
  }
  // Waits until the log holds `expected` (the watch may still be at work), then for a
  // moment's more lines.
  void expect_log(const std::vector<std::string>& expected, const std::string& row) {
    EXPECT_TRUE(test::eventually([&] { return log().size() >= expected.size(); }, std::chrono::seconds(90))) << row;
    EXPECT_EQ(log(), expected) << row;
  }

  test::TempFolder dir_ = test::TempFolder("vesk-updater");
  static test::TempFolder* keys_dir_;
  static test::KeyPair* keys_;
  static std::string* new_archive_;
};

test::TempFolder* RealInstall::keys_dir_ = nullptr;
test::KeyPair* RealInstall::keys_ = nullptr;
std::string* RealInstall::new_archive_ = nullptr;

// The agent is killed at each step of the install and of the new bundle's first start.
// Whatever the step, a bundle stands that starts, old or new: before the exchange the old
// one, after it the watch brings the old one back and starts it, after the confirmation the
// new one; the next start removes what was left beside it.
TEST_F(RealInstall, AKillAtAnyStepLeavesABundleThatStarts) {
  struct Row {
    std::string step;
    bool refused = false;
    std::vector<std::string> after;  // the log once the kill and the watch are done
    std::string left;                // the bundle standing then
  };
  const std::string first = "old start --autostart second";
  auto killed_old = [&](const std::string& step) { return std::vector<std::string>{first, "old killed at " + step}; };
  auto rolled_back = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), {"old start second", "old ready"});
    return lines;
  };
  auto killed_new = [&](const std::string& step) {
    return std::vector<std::string>{first, "new start second", "new killed at " + step};
  };
  const std::vector<Row> rows{
      {"staging", false, killed_old("staging"), "old"},
      {"unpacking", false, killed_old("unpacking"), "old"},
      {"unpacked", false, killed_old("unpacked"), "old"},
      {"flushed", false, killed_old("flushed"), "old"},
      {"recorded", false, killed_old("recorded"), "old"},
      {"watched", false, killed_old("watched"), "old"},
      {"exchanged", false, rolled_back(killed_old("exchanged")), "old"},
      {"swapped", false, rolled_back(killed_old("swapped")), "old"},
      {"marked", false, rolled_back(killed_old("marked")), "old"},
      {"settled", false, rolled_back(killed_new("settled")), "old"},
      {"confirming", false, killed_new("confirming"), "new"},
      {"confirmed", false, killed_new("confirmed"), "new"},
      {"", false, {first, "new start second", "new ready"}, "new"},
      {"renamed-aside", true, rolled_back(killed_old("renamed-aside")), "old"},
      {"swapped", true, rolled_back(killed_old("swapped")), "old"},
      {"settled", true, rolled_back(killed_new("settled")), "old"},
      {"", true, {first, "new start second", "new ready"}, "new"},
  };
  for (const auto& row : rows) {
    const std::string name =
        (row.step.empty() ? std::string("no kill") : row.step) + (row.refused ? " (two renames)" : "");
    dir_ = test::TempFolder("vesk-updater");
    prepare(*new_archive_);
    if (!row.step.empty()) test::spit(root() / "kill-at", row.step);
    if (row.refused) test::spit(root() / "refuse-exchange", "");
    (void)test::run_program({executable().string(), "--autostart", "second"});
    expect_log(row.after, name);
    const std::string left = standing();
    const std::size_t leftovers = staging_folders();
    EXPECT_EQ(left, row.left) << name;

    // The next start: the bundle that stands starts, and nothing stays beside it.
    std::vector<std::string> next = row.after;
    next.insert(next.end(), {left + " start", left + " ready"});
    EXPECT_EQ(test::run_program({executable().string()}), 0) << name;
    expect_log(next, name);
    EXPECT_EQ(standing(), left) << name;
    EXPECT_EQ(staging_folders(), 0u) << name;
    EXPECT_EQ(test::names_in(root() / "Apps"), std::vector<std::string>{"Vesk.app"}) << name;
    std::string observed;
    const auto lines = log();
    for (std::size_t i = row.after.size(); i < lines.size(); ++i) observed += (observed.empty() ? "" : "; ") + lines[i];
    std::printf(
        "kill at %-28s -> %s bundle%s%s -> next start: %s; %zu staging folders left\n", name.c_str(), left.c_str(),
        leftovers ? " and a staging folder" : "",
        row.after.size() > 2 && row.after.back() == "old ready" ? " (the watch put it back and started it)" : "",
        observed.c_str(), staging_folders());
  }
}

// A new executable that cannot exec returns to the old process, which puts its bundle back
// and goes on; one that ends before its setup does has the watch put the previous bundle
// back and start it.
TEST_F(RealInstall, ANewExecutableThatCannotStartLeavesThePreviousOneInPlaceAndRunning) {
  struct Row {
    std::string name;
    std::string executable;
    std::vector<std::string> log;
  };
  const std::string first = "old start --autostart second";
  const std::vector<Row> rows{
      {"not a program", "no program at all\n", {first, "old install failed: restart: Exec format error"}},
      {"a missing interpreter",
       "#!/no/such/interpreter\n",
       {first, "old install failed: restart: No such file or directory"}},
      {"ends at once", "#!/bin/sh\nexit 7\n", {first, "old start second", "old ready"}},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", {first, "old start second", "old ready"}},
  };
  for (const auto& row : rows) {
    dir_ = test::TempFolder("vesk-updater");
    prepare(archive_with(row.executable, "broken"));
    (void)test::run_program({executable().string(), "--autostart", "second"});
    expect_log(row.log, row.name);
    EXPECT_EQ(standing(), "old") << row.name;
    EXPECT_TRUE(test::eventually([&] { return staging_folders() == 0; }, std::chrono::seconds(30))) << row.name;
    EXPECT_FALSE(fs::exists(root() / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz"));
    // Taken back by the watch: noted, so that the next checks pass it over.
    const bool watched = row.log.back() == "old ready";
    EXPECT_EQ(read_file(failed_note()).value_or("none"), watched ? "0.9.0" : "none") << row.name;
  }
}

// A new version that hangs before its setup ends is ended at the deadline, and the previous
// one comes back and starts as the relaunch.
TEST_F(RealInstall, ANewVersionThatHangsBeforeItsSetupEndsIsRolledBackAtTheDeadline) {
  prepare(archive_with("#!/bin/sh\nexec sleep 3600\n", "hangs"));
  test::spit(root() / "start-deadline-ms", "1500");
  // Not waited for: without a deadline it would hang for good.
  const pid_t agent = ::fork();
  if (agent == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(executable().c_str(), executable().c_str(), "--autostart", "second", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(agent, 0);
  expect_log({"old start --autostart second", "old start second", "old ready"}, "hangs");
  int status = 0;
  if (::waitpid(agent, &status, WNOHANG) == 0) {
    ADD_FAILURE() << "the hanging new version still runs";
    ::kill(agent, SIGKILL);
    ::waitpid(agent, &status, 0);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(standing(), "old");
  EXPECT_TRUE(test::eventually([&] { return staging_folders() == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(failed_note()).value_or("none"), "0.9.0");
}

// The agent replaces itself with the new bundle's executable: the same process, the
// relaunch's arguments (no "--autostart"), and the quiet relaunch marker.
TEST_F(RealInstall, TheNewExecutableReplacesTheProcessAsNoLoginLaunch) {
  prepare(*new_archive_);
  const long long before = to_unix_millis(system_clock().wall_now());
  EXPECT_EQ(test::run_program({executable().string(), "--autostart", "second"}), 0);
  expect_log({"old start --autostart second", "new start second", "new ready"}, "install");
  std::istringstream pids(test::file_text(root() / "pids.log"));
  std::string old_label, new_label;
  long old_pid = 0, new_pid = -1;
  pids >> old_label >> old_pid >> new_label >> new_pid;
  EXPECT_EQ(old_label + new_label, "oldnew");
  EXPECT_EQ(old_pid, new_pid) << "the exec keeps the process";
  const std::string markers = test::file_text(root() / "markers.log");
  ASSERT_TRUE(markers.starts_with("new quiet ")) << markers;
  EXPECT_GE(std::atoll(markers.c_str() + 10), before);
  EXPECT_EQ(standing(), "new");
  EXPECT_EQ(test::names_in(root() / "Apps"), std::vector<std::string>{"Vesk.app"});
  EXPECT_FALSE(fs::exists(root() / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz"));
}

// The previous bundle started by the watch comes up as the relaunch would have: its
// arguments, and a fresh relaunch marker of the same mode.
TEST_F(RealInstall, TheWatchStartsThePreviousBundleAsTheRelaunch) {
  prepare(*new_archive_);
  test::spit(root() / "kill-at", "settled");
  (void)test::run_program({executable().string(), "--autostart", "second"});
  expect_log(
      {"old start --autostart second", "new start second", "new killed at settled", "old start second", "old ready"},
      "kill at settled");
  std::istringstream markers(test::file_text(root() / "markers.log"));
  std::string new_label, new_word, old_label, old_word;
  long long new_ms = 0, old_ms = -1;
  markers >> new_label >> new_word >> new_ms >> old_label >> old_word >> old_ms;
  EXPECT_EQ(new_label + " " + new_word + " " + old_label + " " + old_word, "new quiet old quiet");
  EXPECT_GE(old_ms, new_ms);
  EXPECT_EQ(standing(), "old");
}

}  // namespace
}  // namespace vesk::updater
