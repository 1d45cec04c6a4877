#include "engine/engine.h"

#include "engine_fixture.h"

#include <sys/stat.h>

namespace vesk::engine {
namespace {

using testing::EngineTest;
namespace fs = std::filesystem;

TEST_F(EngineTest, EmptyOrMissingFolderGivesDefaultsSilentlyAndCreatesNothing) {
  auto e = load();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e->state.lock(), TrackingState{});
  EXPECT_EQ(*e->settings.lock(), AppSettings{});
  EXPECT_TRUE(e->start_book.lock()->members.empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(e->state_path, dir_ / "engine-state.json");
  EXPECT_EQ(e->settings_path, dir_ / "settings.json");
  EXPECT_EQ(e->start_day_path, dir_ / "start-day.json");

  fs::create_directories(dir_);
  auto again = load();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(EngineTest, BuiltValues) {
  auto e = load();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->sync_rx.lock()->has_value());
  EXPECT_EQ(e->status.lock()->sign_in_generation, 0u);
  EXPECT_EQ(e->status.lock()->sync_interval, std::chrono::seconds(300));
  EXPECT_EQ(e->status.lock()->status_refresh_interval, std::chrono::seconds(7200));
  EXPECT_FALSE(e->status.lock()->rules);
  EXPECT_FALSE(e->connection.lock()->has_value());
  EXPECT_FALSE(e->since.lock()->has_value());
  EXPECT_FALSE(e->moment.lock()->has_value());
  EXPECT_EQ(e->backoff.lock()->attempt, 0u);
  EXPECT_FALSE(e->session_live || e->automation_denied || e->screen_locked || e->start_book_unsaved);
  EXPECT_EQ(e->capture, capture);
  // The channel works end to end: the engine's sender reaches the receiver it holds.
  ASSERT_TRUE(e->sync_tx.send(SyncNow{}));
  auto rx = std::move(*e->sync_rx.lock());
  auto msg = rx->try_recv();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(std::holds_alternative<SyncNow>(*msg));
}

TEST_F(EngineTest, NoDataFolder) {
  class NoDir : public AppHandle {
    std::expected<fs::path, std::string> app_data_dir() const override {
      return std::unexpected(std::string("no home"));
    }
  };
  auto e = load_engine(std::make_shared<NoDir>(), capture);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "no app data dir: no home");
}

TEST(AppDataDir, FollowsXdgDataHome) {
  std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(*resolve_app_data_dir(), fs::path("/data/x/ai.vesk.desktop"));
  // A relative or empty value is not a base folder; the home default applies.
  for (const char* v : {"", "relative/dir"}) {
    ::setenv("XDG_DATA_HOME", v, 1);
    EXPECT_EQ(*resolve_app_data_dir(), fs::path("/home/someone/.local/share/ai.vesk.desktop")) << v;
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*resolve_app_data_dir(), fs::path("/home/someone/.local/share/ai.vesk.desktop"));
  ::unsetenv("HOME");
  EXPECT_FALSE(resolve_app_data_dir());
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_xdg.empty())
    ::unsetenv("XDG_DATA_HOME");
  else
    ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

TEST_F(EngineTest, ZeroByteStateIsCorruptKeptAsBadAndReplacedByTheNextSave) {
  put("engine-state.json", "");
  auto e = load();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e->state.lock(), TrackingState{});
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("engine state unreadable, starting fresh: state corrupt: ")) << l[0];
  EXPECT_NE(l[0].find("end of input"), std::string::npos) << l[0];
  EXPECT_EQ(get("engine-state.json.bad"), "");
  EXPECT_FALSE(fs::exists(dir_ / "engine-state.json"));
  persist_engine_state(*e);
  EXPECT_EQ(get("engine-state.json"), write_tracking_state(TrackingState{}));
}

TEST_F(EngineTest, UnreadableStateRows) {
  struct Case {
    std::string bytes;
    std::string line_start;
  };
  const Case cases[] = {
      {"{\"member_id\": \"m\"} x", "engine state unreadable, starting fresh: state corrupt: "},
      {R"({"last_pause_reason": "dozing", "member_id": "m"})",
       "engine state unreadable, starting fresh: state corrupt: unknown variant `dozing`"},
      {R"({"consecutive_idle_minutes": 4294967296})",
       "engine state unreadable, starting fresh: state corrupt: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    put("engine-state.json", c.bytes);
    auto before = lines().size();
    auto e = load();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->state.lock(), TrackingState{}) << c.bytes;
    auto l = lines();
    ASSERT_EQ(l.size(), before + 1) << c.bytes;
    EXPECT_TRUE(l.back().starts_with(c.line_start)) << l.back();
    // The unreadable bytes are kept for recovery by hand.
    EXPECT_EQ(get("engine-state.json.bad"), c.bytes);
  }
}

TEST_F(EngineTest, StateThatCannotBeReadIsStateRead) {
  // A folder in place of the file: its metadata reads, its content does not.
  fs::create_directories(dir_ / "engine-state.json");
  auto e = load();
  ASSERT_TRUE(e);
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "engine state unreadable, starting fresh: state read: Is a directory");
  EXPECT_EQ(*e->state.lock(), TrackingState{});
}

TEST_F(EngineTest, ReadableStateIsUsedAsStored) {
  TrackingState s;
  s.member_id = "m-3";
  s.awaiting_start = true;
  s.session_id = "sess";
  s.last_pause_reason = PauseReason::awaiting_start;
  put("engine-state.json", write_tracking_state(s));
  auto e = load();
  EXPECT_EQ(*e->state.lock(), s);
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(fs::exists(dir_ / "engine-state.json.bad"));
}

TEST_F(EngineTest, SettingsRows) {
  struct Case {
    std::string bytes;
    AppSettings expected;
    bool corrupt;
  };
  const Case cases[] = {
      {"{}", {}, false},
      {R"({"hideMenuBarTime": true, "later": [1, {"a": 2}]})", {false, false, true}, false},
      {R"({"includePrivateWindows": true, "browserExplainerAcknowledged": true, "hideMenuBarTime": false})",
       {true, true, false},
       false},
      {R"({"hideMenuBarTime": true, "hideMenuBarTime": true})", {}, true},
      {R"({"hideMenuBarTime": 1})", {}, true},
      {R"({"hideMenuBarTime": null})", {}, true},
      {R"([true, true, true])", {}, true},
      {R"({"hideMenuBarTime": true} true)", {}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    put("settings.json", c.bytes);
    auto before = lines().size();
    auto e = load();
    EXPECT_EQ(*e->settings.lock(), c.expected) << c.bytes;
    auto l = lines();
    if (c.corrupt) {
      ASSERT_EQ(l.size(), before + 1) << c.bytes;
      EXPECT_TRUE(l.back().starts_with("settings corrupt, using defaults: ")) << l.back();
      EXPECT_EQ(get("settings.json"), c.bytes);
    } else {
      EXPECT_EQ(l.size(), before) << c.bytes;
    }
  }
  auto l = lines();
  EXPECT_EQ(l[0], "settings corrupt, using defaults: duplicate field `hideMenuBarTime`");
}

TEST_F(EngineTest, UnreadableSettingsFileIsSilent) {
  fs::create_directories(dir_ / "settings.json");
  auto e = load();
  EXPECT_EQ(*e->settings.lock(), AppSettings{});
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineTest, StartBookLoads) {
  put("start-day.json",
      R"({"members": {"m-2": {"started": true, "later": 1}, "m-1": {"notNowOn": "2025-03-03", "armedOn": null}}})");
  auto e = load();
  auto book = e->start_book.copy();
  ASSERT_EQ(book.members.size(), 2u);
  EXPECT_TRUE(book.members["m-2"].started);
  EXPECT_FALSE(book.members["m-2"].reminderShown);
  EXPECT_EQ(book.members["m-1"].notNowOn, testing::day("2025-03-03"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(EngineTest, CorruptStartBookIsKeptAsBadAndALaterOneReplacesIt) {
  put("start-day.json", R"({"members": {"m-1": {"started": true, "started": false}}})");
  auto e = load();
  EXPECT_TRUE(e->start_book.lock()->members.empty());
  auto bad = dir_ / "start-day.json.bad";
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "start day: unreadable, kept as " + bad.string() + ": duplicate field `started`");
  EXPECT_FALSE(fs::exists(dir_ / "start-day.json"));
  EXPECT_EQ(get("start-day.json.bad"), R"({"members": {"m-1": {"started": true, "started": false}}})");

  put("start-day.json", "not json");
  load();
  EXPECT_EQ(get("start-day.json.bad"), "not json");
  EXPECT_FALSE(fs::exists(dir_ / "start-day.json"));
}

TEST_F(EngineTest, UnreadableStartBookFileIsSilent) {
  fs::create_directories(dir_ / "start-day.json");
  auto e = load();
  EXPECT_TRUE(e->start_book.lock()->members.empty());
  EXPECT_TRUE(lines().empty());
}

// Bytes that are not UTF-8, each inside an otherwise well-formed record: a stray byte, a
// cut sequence, an encoded surrogate, an overlong form.
const std::string kNotUtf8[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};

TEST_F(EngineTest, StateThatIsNotUtf8IsStateRead) {
  for (const auto& junk : kNotUtf8) {
    fs::remove_all(dir_);
    const std::string bytes = R"({"member_id": "m-)" + junk + R"("})";
    put("engine-state.json", bytes);
    auto before = lines().size();
    auto e = load();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->state.lock(), TrackingState{});
    auto l = lines();
    ASSERT_EQ(l.size(), before + 1);
    EXPECT_EQ(l.back(), "engine state unreadable, starting fresh: state read: stream did not contain valid UTF-8");
  }
}

TEST_F(EngineTest, SettingsThatAreNotUtf8AreSilent) {
  for (const auto& junk : kNotUtf8) {
    fs::remove_all(dir_);
    const std::string bytes = R"({"hideMenuBarTime": true, "note": ")" + junk + R"("})";
    put("settings.json", bytes);
    auto e = load();
    EXPECT_EQ(*e->settings.lock(), AppSettings{});
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(get("settings.json"), bytes);
  }
}

TEST_F(EngineTest, StartBookThatIsNotUtf8IsEmptySilentAndLeftInPlace) {
  for (const auto& junk : kNotUtf8) {
    fs::remove_all(dir_);
    const std::string bytes = R"({"members": {"m-)" + junk + R"(": {"started": true}}})";
    put("start-day.json", bytes);
    auto e = load();
    EXPECT_TRUE(e->start_book.lock()->members.empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(get("start-day.json"), bytes);
    EXPECT_FALSE(fs::exists(dir_ / "start-day.json.bad"));
  }
}

TEST_F(EngineTest, LeftoverTemporariesOfAKilledRunAreRemovedAtStart) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  put("engine-state.json", write_tracking_state(TrackingState{}));
  for (const char* n :
       {"engine-state.json.", "settings.json.", "identity.json.", "stale-tokens.json.", "orphan-buffer.json."})
    put(n + uuid + ".tmp", "partial");
  put("start-day.json.tmp", "partial");
  put("welcome-done", "1");
  put("notes.json." + uuid + ".tmp", "not ours");
  auto e = load();
  EXPECT_EQ(files(), (std::vector<std::string>{"engine-state.json", "notes.json." + uuid + ".tmp", "welcome-done"}));
}

}  // namespace
}  // namespace vesk::engine
