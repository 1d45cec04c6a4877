#include "engine/engine.h"

#include "auth/identity.h"
#include "engine/start_book.h"

#include "engine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace vesk::engine {
namespace {

using testing::EngineTest;
namespace fs = std::filesystem;

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

TEST_F(EngineTest, PersistWritesTheStateAndCreatesAPrivateFolder) {
  auto e = load();
  e->state.lock()->member_id = "m-1";
  persist_engine_state(*e);
  TrackingState expected;
  expected.member_id = "m-1";
  EXPECT_EQ(get("engine-state.json"), write_tracking_state(expected));
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineTest, FailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
  auto e = load();
  // A non-empty folder under the target name refuses the rename.
  fs::create_directories(dir_ / "engine-state.json" / "inside");
  persist_engine_state(*e);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("engine state persist failed: state rename: ")) << l[0];
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "engine-state.json" / "inside"));
}

TEST_F(EngineTest, FailedWriteKeepsTheEarlierSave) {
  vesk::test::FakeEntropy fixed;
  auto e = load(&fixed);
  e->state.lock()->member_id = "first";
  persist_engine_state(*e);
  std::string first = get("engine-state.json");
  // The next temporary name is known; a folder there refuses the write.
  fs::create_directories(dir_ / (std::string("engine-state.json.") + testing::kZeroUuid + ".tmp"));
  e->state.lock()->member_id = "second";
  persist_engine_state(*e);
  EXPECT_EQ(get("engine-state.json"), first);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "engine state persist failed: state write: Is a directory");
  // A later save with a free name goes through.
  fs::remove(dir_ / (std::string("engine-state.json.") + testing::kZeroUuid + ".tmp"));
  persist_engine_state(*e);
  EXPECT_EQ(parse_tracking_state(get("engine-state.json"))->member_id, "second");
}

TEST_F(EngineTest, FolderThatCannotBeCreated) {
  // A plain file where the data folder should be.
  fs::create_directories(root_);
  { std::ofstream(dir_) << "x"; }
  auto e = load();
  persist_engine_state(*e);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("engine state persist failed: state dir: ")) << l[0];
}

// The member may remove the data folder while the agent runs: the next write of each file
// makes it again and goes through.
TEST_F(EngineTest, AFolderRemovedWhileRunningIsMadeAgainByTheNextWrite) {
  auto e = load();
  persist_engine_state(*e);
  ASSERT_TRUE(save_app_settings(*e, AppSettings{}));
  ASSERT_TRUE(fs::is_directory(dir_));

  fs::remove_all(dir_);
  AppSettings next{false, true, true};
  auto saved = save_app_settings(*e, next);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(parse_app_settings(get("settings.json")), next);

  fs::remove_all(dir_);
  e->state.lock()->member_id = "m-2";
  persist_engine_state(*e);
  EXPECT_EQ(parse_tracking_state(get("engine-state.json"))->member_id, "m-2");

  fs::remove_all(dir_);
  {
    auto book = e->start_book.lock();
    book->members["m-2"].started = true;
    write_start_day(*e, *book);
  }
  EXPECT_TRUE(parse_book(get("start-day.json"))->members.at("m-2").started);
  EXPECT_FALSE(e->start_book_unsaved.load());
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  // The state's save found the folder made anew (the settings' save had made it): said once.
  EXPECT_EQ(lines(), std::vector<std::string>{"data folder " + dir_.string() +
                                              " was removed while the agent ran; writing back what it holds"});
}

// The data folder removed while the agent counts: the next save writes back what the agent
// holds (who is signed in, the start book, the first run's markers, the member's settings),
// says so once, and a restart finds the member signed in and the first run done. A file the
// agent itself removed meanwhile (a sign-out's identity.json) does not come back.
TEST_F(EngineTest, ADataFolderRemovedWhileCountingGetsBackWhatTheAgentHoldsAndARestartFindsIt) {
  const std::string identity = R"({"member_id":"m-1","org_id":"o-1"})";
  put("identity.json", identity);
  put("welcome-done", "1");
  put("autostart-initialized", "");
  put("settings.json", write_app_settings(AppSettings{false, true, true}));
  auto e = load();
  e->state.lock()->member_id = "m-1";
  e->state.lock()->org_id = "o-1";
  {
    auto book = e->start_book.lock();
    mark_member_started(*book, "m-1");
    write_start_day(*e, *book);
  }
  persist_engine_state(*e);
  const std::string book = get("start-day.json");
  ASSERT_TRUE(lines().empty());

  fs::remove_all(dir_);
  persist_engine_state(*e);
  persist_engine_state(*e);
  EXPECT_EQ(lines(), std::vector<std::string>{"data folder " + dir_.string() +
                                              " was removed while the agent ran; writing back what it holds"});
  EXPECT_EQ(get("identity.json"), identity);
  EXPECT_EQ(get("welcome-done"), "1");
  EXPECT_TRUE(exists("autostart-initialized"));
  EXPECT_EQ(get("start-day.json"), book);
  EXPECT_EQ(parse_app_settings(get("settings.json")), (AppSettings{false, true, true}));
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);

  // A restart.
  auto again = load();
  EXPECT_EQ(again->state.lock()->member_id, "m-1");
  EXPECT_TRUE(again->start_book.lock()->members.at("m-1").started);
  EXPECT_EQ(read_settings_flags(*again), (AppSettings{false, true, true}));
  auto signed_in = auth::load_identity(dir_);
  ASSERT_TRUE(signed_in && *signed_in);
  EXPECT_EQ(**signed_in, (auth::Identity{"m-1", "o-1"}));

  // Signed out meanwhile: its file stays gone.
  fs::remove(dir_ / "identity.json");
  persist_engine_state(*e);
  fs::remove_all(dir_);
  persist_engine_state(*e);
  EXPECT_FALSE(exists("identity.json"));
  EXPECT_TRUE(exists("welcome-done"));
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(EngineTest, EverySaveWakesTheChangeListenerOnce) {
  auto e = load();
  EXPECT_FALSE(e->changed.try_wait());
  persist_engine_state(*e);
  persist_engine_state(*e);
  EXPECT_TRUE(e->changed.try_wait());
  EXPECT_FALSE(e->changed.try_wait());  // two saves collapsed into one pending wake-up
  // A failed save wakes it too.
  fs::remove(dir_ / "engine-state.json");
  fs::create_directories(dir_ / "engine-state.json" / "inside");
  persist_engine_state(*e);
  EXPECT_TRUE(e->changed.try_wait());
}

TEST(TemporaryName, IsASiblingNamedWithTheUuid) {
  EXPECT_EQ(temporary_sibling("/d/engine-state.json", "0f8fad5b-d9cb-469f-a165-70867728950e"),
            fs::path("/d/engine-state.json.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"));
  EXPECT_EQ(temporary_sibling("/d/settings.json", "u"), fs::path("/d/settings.json.u.tmp"));
}

TEST_F(EngineTest, ConcurrentSavesNeverEndWithAnOlderState) {
  auto e = load();
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        {
          auto st = e->state.lock();
          st->today_active_seconds += 60;
          st->member_id = "m-" + std::to_string(st->today_active_seconds);
        }
        persist_engine_state(*e);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto on_disk = parse_tracking_state(get("engine-state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->today_active_seconds, 60u * kThreads * kRounds);
  EXPECT_EQ(*on_disk, *e->state.lock());
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineTest, AStaleSaveIsSkipped) {
  auto e = load();
  e->state.lock()->member_id = "newer";
  persist_engine_state(*e);
  // A save numbered before the one on disk must not write.
  e->state.lock()->member_id = "older";
  {
    std::lock_guard g(e->persist_mutex);
    e->persisted_seq = e->save_seq + 1;
  }
  persist_engine_state(*e);
  auto on_disk = parse_tracking_state(get("engine-state.json"));
  EXPECT_EQ(on_disk->member_id, "newer");
  EXPECT_TRUE(e->changed.try_wait());
}

// A child persists numbered states in a loop until killed; whatever moment the kill
// comes, the file must read back to one of the states it wrote.
TEST_F(EngineTest, KilledWhilePersistingLeavesAWholeState) {
  auto e = load();
  e->state.lock()->member_id = "m-0";
  persist_engine_state(*e);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::uint64_t last_seen = 0;
  for (int round = 0; round < 200; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      set_log_sink({});
      for (std::uint64_t n = 1;; ++n) {
        {
          auto st = e->state.lock();
          st->today_active_seconds = n;
          st->member_id = "m-" + std::to_string(n);
          st->refused_sessions.assign(n % 7, std::string(64, 'r'));
        }
        persist_engine_state(*e);
      }
    }
    // Now and then a longer run, so that saves also complete on a busy machine.
    ::usleep(static_cast<useconds_t>(round % 20 == 19 ? 200000 : delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    auto bytes = read_file(dir_ / "engine-state.json");
    ASSERT_TRUE(bytes) << "round " << round;
    auto st = parse_tracking_state(*bytes);
    ASSERT_TRUE(st) << "round " << round << ": " << st.error().message;
    if (st->today_active_seconds == 0) {
      EXPECT_EQ(st->member_id, "m-0");
    } else {
      EXPECT_EQ(st->member_id, "m-" + std::to_string(st->today_active_seconds)) << "round " << round;
      EXPECT_EQ(st->refused_sessions.size(), st->today_active_seconds % 7) << "round " << round;
    }
    last_seen = std::max(last_seen, st->today_active_seconds);
    for (const auto& t : temporaries(dir_)) fs::remove(dir_ / t);
  }
  EXPECT_GT(last_seen, 0u) << "no child ever finished a save";
}

TEST_F(EngineTest, PersistRetriesAnUnsavedStartBook) {
  auto e = load();
  fs::create_directories(dir_);
  // The temporary name is taken by a folder, so the write fails.
  fs::create_directories(dir_ / "start-day.json.tmp" / "x");
  {
    auto book = e->start_book.lock();
    mark_member_started(*book, "m-1");
    write_start_day(*e, *book);
  }
  EXPECT_TRUE(e->start_book_unsaved);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("start day: start day write: ")) << l[0];
  EXPECT_FALSE(fs::exists(dir_ / "start-day.json"));

  fs::remove_all(dir_ / "start-day.json.tmp");
  persist_engine_state(*e);
  EXPECT_FALSE(e->start_book_unsaved);
  EXPECT_EQ(get("start-day.json"), R"({
  "members": {
    "m-1": {
      "started": true,
      "notNowOn": null,
      "reminderShown": false,
      "armedOn": null,
      "shownOn": null
    }
  }
})");
  EXPECT_FALSE(fs::exists(dir_ / "start-day.json.tmp"));
}

TEST_F(EngineTest, FailedStartBookWriteKeepsTheOldFile) {
  auto e = load();
  {
    auto book = e->start_book.lock();
    mark_member_started(*book, "m-1");
    write_start_day(*e, *book);
  }
  EXPECT_FALSE(e->start_book_unsaved);
  std::string before = get("start-day.json");
  fs::create_directories(dir_ / "start-day.json.tmp");
  {
    auto book = e->start_book.lock();
    mark_member_started(*book, "m-2");
    write_start_day(*e, *book);
  }
  EXPECT_TRUE(e->start_book_unsaved);
  EXPECT_EQ(get("start-day.json"), before);
  EXPECT_EQ(lines().back(), "start day: start day write: Is a directory");
}

TEST_F(EngineTest, SettingsSaveStoresOnlyWhatWasWritten) {
  auto e = load();
  AppSettings next{true, false, true};
  auto r = save_app_settings(*e, next);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, next);
  EXPECT_EQ(read_settings_flags(*e), next);
  EXPECT_EQ(get("settings.json"),
            "{\n  \"includePrivateWindows\": true,\n  \"browserExplainerAcknowledged\": false,\n  \"hideMenuBarTime\": "
            "true\n}");
  EXPECT_TRUE(temporaries(dir_).empty());

  fs::remove(dir_ / "settings.json");
  fs::create_directories(dir_ / "settings.json" / "x");
  auto failed = save_app_settings(*e, AppSettings{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("settings rename: ")) << failed.error();
  EXPECT_EQ(read_settings_flags(*e), next);
  EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(EngineTest, SavedSettingsLoadBack) {
  {
    auto e = load();
    ASSERT_TRUE(save_app_settings(*e, AppSettings{false, true, false}));
  }
  auto e = load();
  EXPECT_EQ(read_settings_flags(*e), (AppSettings{false, true, false}));
}

}  // namespace
}  // namespace vesk::engine
