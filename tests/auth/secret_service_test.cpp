// The token store against the session's real Secret Service (gnome-keyring under
// scripts/with-test-session). Outside such a session the tests skip.
#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "auth/token_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk::auth;
namespace platform = vesk::platform;

namespace {

// A fresh account per run, so leftovers of an earlier run never answer for this one.
std::string unique_account(std::string_view what) {
  return fmt::format("test-{}-{}-{}", what, ::getpid(),
                     std::chrono::steady_clock::now().time_since_epoch().count());
}

// Why the session cannot run these tests, or nullopt when it can.
std::optional<std::string> secret_service_missing() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ||
             (runtime && fs::exists(fs::path(runtime) / "bus"));
  if (!bus) return "no D-Bus session bus; run under scripts/with-test-session";
  auto probe = keychain_read_token(platform::system_secret_store(), unique_account("probe"));
  if (!probe && probe.error().rfind("keychain unavailable: ", 0) == 0)
    return "no Secret Service on the session bus (" + probe.error() +
           "); run under scripts/with-test-session";
  return std::nullopt;
}

#define REQUIRE_SECRET_SERVICE()                                 \
  do {                                                           \
    if (auto why = secret_service_missing()) GTEST_SKIP() << *why; \
  } while (0)

TEST(SecretServiceStore, RoundTrip) {
  REQUIRE_SECRET_SERVICE();
  const std::string account = unique_account("member");

  auto missing = keychain_read_token(platform::system_secret_store(), account);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, "tok-1.first"));
  auto first = keychain_read_token(platform::system_secret_store(), account);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value_or("<none>"), "tok-1.first");

  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, "tok-2.second"));
  auto second = keychain_read_token(platform::system_secret_store(), account);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->value_or("<none>"), "tok-2.second") << "a store replaces the token";

  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), account));
  auto gone = keychain_read_token(platform::system_secret_store(), account);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value());
  auto again = keychain_remove_token(platform::system_secret_store(), account);
  EXPECT_TRUE(again) << "removing a missing item succeeds: " << (again ? "" : again.error());
}

TEST(SecretServiceStore, AccountsAreSeparate) {
  REQUIRE_SECRET_SERVICE();
  const std::string a = unique_account("a");
  const std::string b = a + "-b";  // one account's name a prefix of the other's
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), a, "token-a"));
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), b, "token-b"));
  EXPECT_EQ(keychain_read_token(platform::system_secret_store(), a)->value_or(""), "token-a");
  EXPECT_EQ(keychain_read_token(platform::system_secret_store(), b)->value_or(""), "token-b");
  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), a));
  EXPECT_EQ(keychain_read_token(platform::system_secret_store(), b)->value_or(""), "token-b");
  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), b));
}

TEST(SecretServiceStore, PurgeDeletesListedTokensAndKeepsTheSignedInOne) {
  REQUIRE_SECRET_SERVICE();
  char tmpl[] = "/tmp/vesk-secret-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string stale = unique_account("stale");
  const std::string kept = unique_account("kept");
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), stale, "stale-token"));
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), kept, "kept-token"));
  ASSERT_TRUE(save_stale_tokens(dir / "stale-tokens.json", {stale, kept}));

  ASSERT_TRUE(purge_stale_tokens(AppDataDir(dir), kept, platform::system_secret_store()));
  EXPECT_FALSE(fs::exists(dir / "stale-tokens.json"));
  EXPECT_FALSE(keychain_read_token(platform::system_secret_store(), stale)->has_value());
  EXPECT_EQ(keychain_read_token(platform::system_secret_store(), kept)->value_or(""), "kept-token");

  retire_token(AppDataDir(dir), kept, platform::system_secret_store());
  EXPECT_FALSE(keychain_read_token(platform::system_secret_store(), kept)->has_value());
  EXPECT_FALSE(fs::exists(dir / "stale-tokens.json"));
  fs::remove_all(dir);
}

TEST(SecretServiceStore, TokenNeverReachesTheDataFolder) {
  REQUIRE_SECRET_SERVICE();
  char tmpl[] = "/tmp/vesk-secret-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string account = unique_account("signin");
  const std::string token = "eyJleHAiOjF9.sensitive-" + account;
  // What a sign-in does with the data folder and the store.
  ASSERT_TRUE(save_identity(AppDataDir(dir), Identity{account, "org-1"}));
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, token));
  ASSERT_EQ(keychain_read_token(platform::system_secret_store(), account)->value_or(""), token);
  retire_token(AppDataDir(dir), unique_account("previous"), platform::system_secret_store());

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("sensitive-"), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 1u);
  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), account));
  fs::remove_all(dir);
}

// Without a reachable bus every operation fails as unavailable and nothing falls back to
// a file. A fresh process: the connection to a bus is cached per process.
TEST(SecretServiceStore, NoServiceMeansUnavailable) {
  char tmpl[] = "/tmp/vesk-nobus-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  const std::string command = fmt::format(
      "env -u DISPLAY -u XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=unix:path={0}/no-bus "
      "HOME={0} XDG_DATA_HOME={0}/data '{1}'",
      home.string(), VESK_SECRET_PROBE);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;

  std::size_t lines = 0;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    EXPECT_EQ(line.rfind("keychain unavailable: ", 0), 0u) << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3u) << out;
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) ++files;
  EXPECT_EQ(files, 0u) << "nothing was written in place of the store";
  fs::remove_all(home);
}

}  // namespace
