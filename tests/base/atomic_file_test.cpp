#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Step = vesk::AtomicWriteError::Step;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesTheTargetAndLeavesOnlyIt) {
  fs::path target = dir_ / "engine-state.json";
  fs::path tmp = dir_ / "engine-state.json.0b7c4a2e-0000-4000-8000-000000000000.tmp";
  put(target, "old contents that are longer than the new ones");

  ASSERT_TRUE(vesk::write_file_atomic(target, tmp, "{}"));
  EXPECT_EQ(vesk::read_file(target), "{}");
  EXPECT_EQ(names(), std::vector<std::string>{"engine-state.json"});

  // Bytes are written as they are: no text conversion, NUL bytes kept, big files whole.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(vesk::write_file_atomic(target, tmp, big));
  EXPECT_EQ(vesk::read_file(target), big);

  ASSERT_TRUE(vesk::write_file_atomic(target, tmp, ""));
  EXPECT_EQ(vesk::read_file(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"engine-state.json"});
}

TEST_F(AtomicFile, NewFileIsPrivate) {
  fs::path target = dir_ / "settings.json";
  put(target, "{}");
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  mode_t old_mask = umask(0);
  auto r = vesk::write_file_atomic(target, dir_ / "settings.json.x.tmp", R"({"a":true})");
  umask(old_mask);
  ASSERT_TRUE(r);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AtomicFile, FailedRenameRemovesTheTemporary) {
  // A target that is a folder cannot be replaced by a file.
  fs::path target = dir_ / "start-day.json";
  fs::create_directory(target);
  put(target / "inside", "kept");
  fs::path tmp = dir_ / "start-day.json.1.tmp";

  auto r = vesk::write_file_atomic(target, tmp, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, Step::Rename);
  EXPECT_EQ(r.error().message, "Is a directory");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(vesk::read_file(target / "inside"), "kept");
}

TEST_F(AtomicFile, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  fs::path target = dir_ / "orphan-buffer.json";
  fs::path tmp = dir_ / "orphan-buffer.json.2.tmp";
  put(target, "previous");

  // A file size limit makes the write fail part-way, like a full disk.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = vesk::write_file_atomic(target, tmp, std::string(100000, 'x'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, Step::Write);
  EXPECT_EQ(r.error().message, "File too large");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(vesk::read_file(target), "previous");
}

TEST_F(AtomicFile, MissingFolderFailsAtCreate) {
  fs::path target = dir_ / "absent" / "identity.json";
  auto r = vesk::write_file_atomic(target, dir_ / "absent" / "identity.json.3.tmp", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, Step::Create);
  EXPECT_EQ(r.error().message, "No such file or directory");
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFile, RelativeTargetInTheWorkingFolder) {
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  auto r = vesk::write_file_atomic("plain.json", "plain.json.4.tmp", "[]");
  fs::current_path(old_cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(vesk::read_file(dir_ / "plain.json"), "[]");
  EXPECT_EQ(names(), std::vector<std::string>{"plain.json"});
}

TEST_F(AtomicFile, ReadErrorsAreStrerrorTexts) {
  EXPECT_EQ(vesk::read_file(dir_ / "missing.json"), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(vesk::read_file(dir_), std::unexpected(std::string("Is a directory")));
}

TEST(TemporaryName, TaggedAndUntagged) {
  EXPECT_EQ(vesk::temporary_sibling("/d/engine-state.json", "0f8fad5b-d9cb-469f-a165-70867728950e"),
            fs::path("/d/engine-state.json.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"));
  EXPECT_EQ(vesk::temporary_sibling("/d/start-day.json"), fs::path("/d/start-day.json.tmp"));
  EXPECT_EQ(vesk::temporary_sibling("plain", "t"), fs::path("plain.t.tmp"));
}

TEST_F(AtomicFile, StrayTemporariesOfTheNamedWritersOnlyAreRemoved) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<std::string> leftovers = {
      "engine-state.json." + uuid + ".tmp",
      "settings.json.00000000-0000-4000-8000-000000000000.tmp",
      "start-day.json.tmp",
  };
  const std::vector<std::string> kept = {
      "engine-state.json",
      "start-day.json",
      "start-day.json." + uuid + ".tmp",                             // that writer never tags its name
      "engine-state.json.tmp",                                       // nor does this one leave it untagged
      "engine-state.json.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp",  // not our UUID form
      "engine-state.json." + uuid + ".tmp.bak",
      "other.json." + uuid + ".tmp",
      "engine-state.json.bad",
      "notes.tmp",
  };
  for (const auto& n : leftovers) put(dir_ / n, "x");
  for (const auto& n : kept) put(dir_ / n, "x");
  // A folder with a writer's name is not a leftover file.
  fs::create_directory(dir_ / ("settings.json." + uuid + ".tmp"));

  EXPECT_EQ(vesk::remove_stray_temporaries(dir_, {{"engine-state.json"}, {"settings.json"}, {"start-day.json", false}}),
            leftovers.size());
  std::vector<std::string> want = kept;
  want.push_back("settings.json." + uuid + ".tmp");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);
  EXPECT_EQ(vesk::remove_stray_temporaries(dir_ / "absent", {{"engine-state.json"}}), 0u);
}

TEST_F(AtomicFile, PrivateFolderMakesEveryMissingLevel0700AndKeepsExistingOnes) {
  fs::create_directory(dir_ / "a");
  fs::permissions(dir_ / "a", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  mode_t old_mask = umask(0);
  auto r = vesk::ensure_private_dir(dir_ / "a" / "b" / "c");
  umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  for (const char* p : {"a/b", "a/b/c"})
    EXPECT_EQ(fs::status(dir_ / p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(vesk::ensure_private_dir(dir_ / "a" / "b" / "c"));

  put(dir_ / "file", "x");
  EXPECT_EQ(vesk::ensure_private_dir(dir_ / "file" / "sub"), std::unexpected(std::string("Not a directory")));
}

}  // namespace
