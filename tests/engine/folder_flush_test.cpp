// Flushes that fail: the file already holds the new bytes after a failed folder flush, and
// the state's save flushes nothing. A flush is made to fail by standing in for fsync in
// this test program only.
#include "engine/engine.h"

#include "engine_fixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> fail_folder_flush{false};
std::atomic<bool> fail_file_flush{false};
}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) ? fail_folder_flush.load() : fail_file_flush.load())) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

namespace vesk::engine {
namespace {

using testing::EngineTest;

TEST_F(EngineTest, SettingsInMemoryFollowTheFileWhenOnlyTheFolderFlushFails) {
  auto e = load();
  AppSettings first{true, false, true};
  ASSERT_TRUE(save_app_settings(*e, first));

  AppSettings next{false, true, false};
  fail_folder_flush = true;
  auto r = save_app_settings(*e, next);
  fail_folder_flush = false;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings rename: Input/output error");
  // The running agent uses what the next start will read.
  EXPECT_EQ(read_settings_flags(*e), next);
  EXPECT_EQ(parse_app_settings(get("settings.json")), next);
  EXPECT_EQ(read_settings_flags(*load()), next);
}

// The state is saved after every minute and waits for no disk: a disk that cannot flush
// costs its save nothing. The settings, saved seldom, are still flushed.
TEST_F(EngineTest, AStateSaveFlushesNothing) {
  auto e = load();
  e->state.lock()->member_id = "m-2";
  fail_folder_flush = true;
  fail_file_flush = true;
  persist_engine_state(*e);
  auto settings = save_app_settings(*e, AppSettings{true, true, true});
  fail_folder_flush = false;
  fail_file_flush = false;
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(parse_tracking_state(get("engine-state.json"))->member_id, "m-2");
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "settings write: Input/output error");
}

}  // namespace
}  // namespace vesk::engine
