#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "support/fake_secret_store.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::auth;
using vesk::testing::FakeSecretStore;

namespace {

using vesk::test::file_text;
using vesk::test::LogCapture;

using vesk::test::TempFolder;

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- identity.json ----

TEST(IdentityRead, AcceptsOnlyWellFormedRecords) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"member_id":"m-1","org_id":"o-1"})", true, ""},
      {R"({"org_id":"o-1","member_id":"m-1"})", true, ""},
      {R"({"member_id":"m-1","extra":{"deep":[1,2]},"org_id":"o-1"})", true, ""},
      {R"(["m-1","o-1"])", true, ""},
      {" \n{\"member_id\":\"m-1\",\"org_id\":\"o-1\"}\n\t ", true, ""},
      {R"({"member_id":"m-1","member_id":"m-2","org_id":"o-1"})", false, "duplicate field `member_id`"},
      {R"({"member_id":"m-1"})", false, "missing field `org_id`"},
      {R"({"member_id":7,"org_id":"o-1"})", false, ""},
      {R"({"member_id":null,"org_id":"o-1"})", false, ""},
      {R"({"member_id":"m-1","org_id":"o-1"} x)", false, ""},
      {R"(["m-1"])", false, ""},
      {R"(["m-1","o-1","x"])", false, ""},
      {R"("m-1")", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto r = read_identity(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, (Identity{"m-1", "o-1"})) << c.text;
    } else if (!c.error_part.empty()) {
      EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
    }
  }
}

TEST(IdentityFile, WritesCompactBytesAndReadsThemBack) {
  TempFolder tmp{"vesk-stores"};
  AppDataDir dir = tmp.path() / "data" / "ai.vesk.desktop";
  ASSERT_TRUE(save_identity(dir, Identity{"mem \"1\"", "org/2"}));
  const fs::path file = *dir / "identity.json";
  EXPECT_EQ(file_text(file), R"({"member_id":"mem \"1\"","org_id":"org/2"})");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(names_in(*dir), std::vector<std::string>{"identity.json"});
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);

  auto loaded = load_identity(dir);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, (Identity{"mem \"1\"", "org/2"}));
}

TEST(IdentityFile, ReplacesTheFileInsteadOfRewritingIt) {
  TempFolder tmp{"vesk-stores"};
  AppDataDir dir = tmp.path();
  const fs::path file = tmp.path() / "identity.json";
  write(file, R"({"member_id":"old","org_id":"o"})");
  // A second name for the old file: a write in place would change it too.
  fs::create_hard_link(file, tmp.path() / "witness");
  ASSERT_TRUE(save_identity(dir, Identity{"new", "o"}));
  EXPECT_EQ(file_text(file), R"({"member_id":"new","org_id":"o"})");
  EXPECT_EQ(file_text(tmp.path() / "witness"), R"({"member_id":"old","org_id":"o"})");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"identity.json", "witness"}));
}

TEST(IdentityFile, LoadOutcomes) {
  TempFolder tmp{"vesk-stores"};
  AppDataDir dir = tmp.path();
  const fs::path file = tmp.path() / "identity.json";

  auto none = load_identity(dir);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  write(file, R"({"member_id":"m","member_id":"m","org_id":"o"})");
  auto dup = load_identity(dir);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("identity corrupt: ", 0), 0u) << dup.error();

  write(file, "");
  auto empty = load_identity(dir);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().rfind("identity corrupt: ", 0), 0u) << empty.error();

  fs::remove(file);
  fs::create_directory(file);
  auto folder = load_identity(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("identity unreadable: ", 0), 0u) << folder.error();

  AppDataDir missing = std::unexpected(std::string("HOME is not set"));
  auto no_dir = load_identity(missing);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "no app data dir: HOME is not set");
}

TEST(IdentityFile, SaveErrors) {
  TempFolder tmp{"vesk-stores"};
  write(tmp.path() / "blocker", "x");
  auto no_folder = save_identity(AppDataDir(tmp.path() / "blocker" / "app"), Identity{"m", "o"});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("app data dir: ", 0), 0u) << no_folder.error();

  fs::create_directory(tmp.path() / "identity.json");
  fs::create_directory(tmp.path() / "identity.json" / "inside");
  auto unwritable = save_identity(AppDataDir(tmp.path()), Identity{"m", "o"});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().rfind("identity unwritable: ", 0), 0u) << unwritable.error();
  // The failed attempt leaves no temporary sibling behind.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"blocker", "identity.json"}));

  auto no_dir = save_identity(AppDataDir(std::unexpected(std::string("x"))), Identity{"m", "o"});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "no app data dir: x");
}

// ---- keychain texts ----

TEST(KeychainTexts, NameTheOperationAndKeepTheStoreText) {
  FakeSecretStore store;
  store.unavailable = true;
  EXPECT_EQ(keychain_read_token(store, "m").error(), "keyring unavailable: no bus");
  EXPECT_EQ(keychain_store_token(store, "m", "t").error(), "keyring unavailable: no bus");
  EXPECT_EQ(keychain_remove_token(store, "m").error(), "keyring unavailable: no bus");

  store.unavailable = false;
  store.failing_removes["m"] = -1;
  EXPECT_EQ(keychain_remove_token(store, "m").error(), "could not remove the token from the keyring: item is busy");
  // Items are filed under the bundle identifier.
  ASSERT_TRUE(keychain_store_token(store, "m", "tok"));
  EXPECT_EQ(store.items.count({"ai.vesk.desktop", "m"}), 1u);
}

// ---- stale-tokens.json ----

TEST(StaleTokenFile, LoadIsEmptyForAnythingButAnArrayOfStrings) {
  TempFolder tmp{"vesk-stores"};
  const fs::path file = tmp.path() / "stale-tokens.json";
  EXPECT_TRUE(load_stale_tokens(file).empty());
  const std::pair<std::string, StaleTokenList> cases[] = {
      {R"(["a","b"])", {"a", "b"}}, {" [\"a\"] \n", {"a"}}, {R"(["a",1])", {}},
      {R"({"a":1})", {}},           {R"(["a"] [])", {}},    {"", {}},
  };
  for (const auto& [text, want] : cases) {
    write(file, text);
    EXPECT_EQ(load_stale_tokens(file), want) << text;
  }
}

TEST(StaleTokenFile, SaveWritesCompactArrayAndRemovesWhenEmpty) {
  TempFolder tmp{"vesk-stores"};
  const fs::path file = tmp.path() / "sub" / "stale-tokens.json";
  ASSERT_TRUE(save_stale_tokens(file, {"a", "b\"c"}));
  EXPECT_EQ(file_text(file), R"(["a","b\"c"])");
  ASSERT_TRUE(save_stale_tokens(file, {}));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(save_stale_tokens(file, {})) << "a missing file is fine";

  fs::create_directories(file / "inside");
  auto not_removable = save_stale_tokens(file, {});
  ASSERT_FALSE(not_removable);
  EXPECT_EQ(not_removable.error().rfind("stale token list not removable: ", 0), 0u);
  auto unwritable = save_stale_tokens(file, {"a"});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().rfind("stale token list unwritable: ", 0), 0u);

  write(tmp.path() / "blocker", "x");
  auto no_folder = save_stale_tokens(tmp.path() / "blocker" / "stale-tokens.json", {"a"});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("app data dir: ", 0), 0u);
}

struct PurgeCase {
  std::string name;
  std::string file;  // empty: no file
  std::optional<std::string> keep;
  std::map<std::string, int> failing;
  std::optional<std::string> file_after;   // nullopt: no file
  std::vector<std::string> removed_items;  // items gone from the store afterwards
  std::vector<std::string> logs;
};

TEST(PurgeStaleTokens, Table) {
  const PurgeCase cases[] = {
      {"all deleted removes the file", R"(["a","b"])", std::nullopt, {}, std::nullopt, {"a", "b"}, {}},
      {"kept account leaves the list, its item stays", R"(["a","b"])", "a", {}, std::nullopt, {"b"}, {}},
      {"every deletion fails",
       R"(["a","b"])",
       std::nullopt,
       {{"a", -1}, {"b", -1}},
       R"(["a","b"])",
       {},
       {"stale token: could not remove the token from the keyring: item is busy",
        "stale token: could not remove the token from the keyring: item is busy"}},
      {"one fails, one goes",
       R"(["a","b","c"])",
       "c",
       {{"b", -1}},
       R"(["b"])",
       {"a"},
       {"stale token: could not remove the token from the keyring: item is busy"}},
      {"corrupt file is left as it is", R"(["a",)", std::nullopt, {}, R"(["a",)", {}, {}},
      {"no file writes nothing", "", std::nullopt, {}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp{"vesk-stores"};
    const fs::path file = tmp.path() / "stale-tokens.json";
    if (!c.file.empty()) write(file, c.file);
    FakeSecretStore store;
    for (const char* a : {"a", "b", "c"}) store.items[{"ai.vesk.desktop", a}] = std::string("tok-") + a;
    store.failing_removes = c.failing;
    LogCapture logs;
    auto r = purge_stale_tokens(AppDataDir(tmp.path()), c.keep, store);
    ASSERT_TRUE(r) << r.error();
    if (c.file_after) {
      EXPECT_EQ(file_text(file), *c.file_after);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    for (const char* a : {"a", "b", "c"}) {
      bool gone = std::find(c.removed_items.begin(), c.removed_items.end(), a) != c.removed_items.end();
      EXPECT_EQ(store.items.count({"ai.vesk.desktop", a}) == 0, gone) << a;
    }
    if (c.keep) {
      EXPECT_EQ(std::count(store.remove_calls.begin(), store.remove_calls.end(), *c.keep), 0)
          << "the kept account is never touched";
    }
    EXPECT_EQ(logs.lines(), c.logs);
  }
}

TEST(PurgeStaleTokens, WithoutDataFolder) {
  FakeSecretStore store;
  auto r = purge_stale_tokens(AppDataDir(std::unexpected(std::string("no home"))), std::nullopt, store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no app data dir: no home");
}

struct RetireCase {
  std::string name;
  std::string file;  // empty: no file
  int failures;      // remove failures of account "m" before it succeeds (-1: always)
  std::optional<std::string> file_after;
  std::vector<std::string> logs;
  std::size_t waits;
};

TEST(RetireToken, Table) {
  const std::string fail_line = "sign out: could not remove the token from the keyring: item is busy";
  const RetireCase cases[] = {
      {"first try succeeds", "", 0, std::nullopt, {}, 0},
      {"second try succeeds silently", R"(["x"])", 1, R"(["x"])", {}, 1},
      {"both fail: listed", R"(["x"])", -1, R"(["x","m"])", {fail_line}, 1},
      {"both fail, no file: listed", "", -1, R"(["m"])", {fail_line}, 1},
      {"both fail, already listed: unchanged", R"(["m","x"])", -1, R"(["m","x"])", {fail_line}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp{"vesk-stores"};
    const fs::path file = tmp.path() / "stale-tokens.json";
    if (!c.file.empty()) write(file, c.file);
    FakeSecretStore store;
    store.items[{"ai.vesk.desktop", "m"}] = "tok";
    if (c.failures != 0) store.failing_removes["m"] = c.failures;
    std::vector<std::chrono::milliseconds> waits;
    LogCapture logs;
    retire_token(AppDataDir(tmp.path()), "m", store, [&](std::chrono::milliseconds d) { waits.push_back(d); });
    if (c.file_after) {
      EXPECT_EQ(file_text(file), *c.file_after);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(logs.lines(), c.logs);
    ASSERT_EQ(waits.size(), c.waits);
    for (auto w : waits) EXPECT_EQ(w, std::chrono::milliseconds(300));
    EXPECT_EQ(store.remove_calls.size(), c.waits + 1);
  }
}

TEST(RetireToken, WithoutDataFolderTriesOnce) {
  FakeSecretStore store;
  store.failing_removes["m"] = -1;
  LogCapture logs;
  std::size_t waits = 0;
  retire_token(AppDataDir(std::unexpected(std::string("no home"))), "m", store,
               [&](std::chrono::milliseconds) { ++waits; });
  EXPECT_EQ(waits, 0u);
  EXPECT_EQ(store.remove_calls.size(), 1u);
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"sign out: no app data dir: no home",
                                      "sign out: could not remove the token from the keyring: item is busy"}));
}

TEST(RetireToken, ListWriteFailureIsReported) {
  TempFolder tmp{"vesk-stores"};
  fs::create_directories(tmp.path() / "stale-tokens.json" / "inside");
  FakeSecretStore store;
  store.failing_removes["m"] = -1;
  LogCapture logs;
  retire_token(AppDataDir(tmp.path()), "m", store, [](std::chrono::milliseconds) {});
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_EQ(logs.lines()[1].rfind("sign out: stale token list unwritable: ", 0), 0u) << logs.lines()[1];
}

}  // namespace
