// The token store against the session's real Secret Service (gnome-keyring under
// scripts/with-test-session). Outside such a session the tests skip.
#include "auth/identity.h"
#include "auth/stale_tokens.h"
#include "auth/token_store.h"
#include "support/file_text.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::auth;
namespace platform = vesk::platform;

namespace {

// A fresh account per run, so leftovers of an earlier run never answer for this one.
std::string unique_account(std::string_view what) {
  return fmt::format("test-{}-{}-{}", what, ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count());
}

// Why the session cannot run these tests, or nullopt when it can.
std::optional<std::string> secret_service_missing() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") || (runtime && fs::exists(fs::path(runtime) / "bus"));
  if (!bus) return "no D-Bus session bus; run under scripts/with-test-session";
  auto probe = keychain_read_token(platform::system_secret_store(), unique_account("probe"));
  if (!probe && probe.error().rfind("keyring unavailable: ", 0) == 0)
    return "no Secret Service on the session bus (" + probe.error() + "); run under scripts/with-test-session";
  return std::nullopt;
}

#define REQUIRE_SECRET_SERVICE()                                   \
  do {                                                             \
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

// The calls to the Secret Service seen on the session bus, through a monitor connection of
// the test's own: how many of each method, and the connections they came from.
class SecretCallMonitor {
 public:
  SecretCallMonitor() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
    const gchar* rules[] = {"type='method_call',destination='org.freedesktop.secrets'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      monitoring_ = true;
    }
  }
  ~SecretCallMonitor() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  SecretCallMonitor(const SecretCallMonitor&) = delete;
  SecretCallMonitor& operator=(const SecretCallMonitor&) = delete;

  bool monitoring() const { return monitoring_; }
  // The calls to the service from this process by method name; tests running beside this
  // one make calls of their own.
  std::map<std::string, int> calls() const {
    std::map<std::string, int> mine;
    for (const auto& [sender, methods] : by_sender())
      if (ours(sender))
        for (const auto& [method, n] : methods) mine[method] += n;
    return mine;
  }
  int count(const std::string& method) const {
    auto mine = calls();
    auto found = mine.find(method);
    return found == mine.end() ? 0 : found->second;
  }
  // Waits for `n` calls of `method`: the monitor sees them a little after their replies.
  void wait_for(const std::string& method, int n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count(method) < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // "Method xN ..." of the calls seen, for a failure's message.
  std::string seen() const {
    std::string text;
    for (const auto& [method, n] : calls()) text += method + " x" + std::to_string(n) + " ";
    return text;
  }
  std::set<std::string> senders() const {
    std::set<std::string> mine;
    for (const auto& [sender, methods] : by_sender())
      if (ours(sender)) mine.insert(sender);
    return mine;
  }

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    auto* m = static_cast<SecretCallMonitor*>(self);
    const char* member = g_dbus_message_get_member(message);
    const char* sender = g_dbus_message_get_sender(message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    if (member) {
      const std::string name = member;
      std::lock_guard lock(m->mu_);
      ++m->calls_[sender ? sender : ""][name];
    }
    // Taken here: a call left to the connection would be answered, and a monitor that sends
    // anything is dropped by the bus.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  bool monitoring_ = false;
  std::map<std::string, std::map<std::string, int>> by_sender() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  static bool ours(const std::string& sender) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid == static_cast<guint32>(::getpid());
  }

  mutable std::mutex mu_;
  // Method calls by sender and method name.
  std::map<std::string, std::map<std::string, int>> calls_;
};

// The store's schema, for the tests that change its items as another program would.
const SecretSchema schema = {
    "ai.vesk.desktop.token",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// One read per tick all day: the first read of an unlocked keyring searches for the item,
// and every read is one fetch of its secret over the one connection and session of the
// process; nothing is set up, searched or unlocked afresh for a later read.
TEST(SecretServiceStore, ReadsShareOneConnectionAndSession) {
  REQUIRE_SECRET_SERVICE();
  const std::string account = unique_account("reads");
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, "tok-reads"));
  SecretCallMonitor monitor;
  ASSERT_TRUE(monitor.monitoring()) << "the session bus refused a monitor";
  constexpr int kReads = 4;
  // Each from a thread of its own, as the blocking pool's threads take the ticks' reads.
  for (int i = 0; i < kReads; ++i) {
    std::thread([&] {
      auto read = keychain_read_token(platform::system_secret_store(), account);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->value_or(""), "tok-reads");
    }).join();
  }
  monitor.wait_for("GetSecrets", kReads);
  const std::string seen = monitor.seen();
  auto count = [&](const std::string& method) { return monitor.count(method); };
  EXPECT_EQ(count("GetSecrets"), kReads) << seen;
  EXPECT_EQ(count("SearchItems"), 1) << seen;
  EXPECT_EQ(count("OpenSession"), 0) << "a read opened a session of its own: " << seen;
  EXPECT_EQ(count("Unlock"), 0) << "a read unlocked an unlocked keyring: " << seen;
  EXPECT_EQ(count("GetAll"), 0) << "a read set up an item proxy: " << seen;
  EXPECT_EQ(monitor.senders().size(), 1u) << "the reads came over several connections";
  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), account));
}

// Another program may remove or replace the item between two reads: the next read tells
// what the keyring holds now, never what it held.
TEST(SecretServiceStore, AReadSeesTheItemChangedBehindItsBack) {
  REQUIRE_SECRET_SERVICE();
  const std::string account = unique_account("behind");
  auto read = [&] { return keychain_read_token(platform::system_secret_store(), account); };
  auto clear = [&] {
    ASSERT_TRUE(secret_password_clear_sync(&schema, nullptr, nullptr, "service", "ai.vesk.desktop", "account",
                                           account.c_str(), nullptr));
  };
  auto store = [&](const char* token) {
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "elsewhere", token, nullptr, nullptr,
                                           "service", "ai.vesk.desktop", "account", account.c_str(), nullptr));
  };

  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, "tok-ours"));
  ASSERT_EQ(read()->value_or(""), "tok-ours");

  clear();
  auto gone = read();
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value()) << "a removed item was read";

  ASSERT_EQ(read().value_or(std::nullopt), std::nullopt);
  store("tok-theirs");
  EXPECT_EQ(read().value_or(std::nullopt).value_or(""), "tok-theirs");

  // Replaced in place, and removed and made again as another item.
  store("tok-replaced");
  EXPECT_EQ(read().value_or(std::nullopt).value_or(""), "tok-replaced");
  clear();
  store("tok-anew");
  EXPECT_EQ(read().value_or(std::nullopt).value_or(""), "tok-anew");
  ASSERT_TRUE(keychain_remove_token(platform::system_secret_store(), account));
}

// The waitless read of the store, waited for: nullopt when the store did not start one;
// else what it answered, and whether it answered on a thread other than the caller's.
struct Started {
  std::optional<platform::SecretRead> answer;
  bool elsewhere = false;
};
std::optional<Started> started_read(const std::string& account) {
  std::promise<Started> answered;
  auto got = answered.get_future();
  const auto caller = std::this_thread::get_id();
  if (!platform::system_secret_store().start_read(
          "ai.vesk.desktop", account, [&answered, caller](std::optional<platform::SecretRead> answer) {
            answered.set_value(Started{std::move(answer), std::this_thread::get_id() != caller});
          }))
    return std::nullopt;
  if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a started read never answered";
    platform::system_secret_store().abandon_reads();
    return std::nullopt;
  }
  return got.get();
}

std::optional<std::string> secret_of(const std::optional<Started>& started) {
  if (!started || !started->answer || !*started->answer) return std::nullopt;
  return **started->answer;
}

// The tick's read keeps no thread waiting: once a full read has found the item, a started
// read is one GetSecrets on the same connection and session, answered from the connection's
// own thread; an item removed or replaced behind its back is told as the full read tells it.
TEST(SecretServiceStore, AStartedReadFollowsTheItemTheFullReadFound) {
  REQUIRE_SECRET_SERVICE();
  const std::string account = unique_account("started");
  ASSERT_TRUE(keychain_store_token(platform::system_secret_store(), account, "tok-started"));
  EXPECT_FALSE(started_read(account)) << "a read started before any full read found the item";
  ASSERT_EQ(keychain_read_token(platform::system_secret_store(), account).value_or(std::nullopt), "tok-started");

  SecretCallMonitor monitor;
  ASSERT_TRUE(monitor.monitoring()) << "the session bus refused a monitor";
  constexpr int kReads = 3;
  for (int i = 0; i < kReads; ++i) {
    auto started = started_read(account);
    ASSERT_TRUE(started) << "no read was started for the found item";
    EXPECT_EQ(secret_of(started), "tok-started");
    EXPECT_TRUE(started->elsewhere) << "answered on the caller's thread, which then waited";
  }
  monitor.wait_for("GetSecrets", kReads);
  const std::string seen = monitor.seen();
  auto count = [&](const std::string& method) { return monitor.count(method); };
  EXPECT_EQ(count("GetSecrets"), kReads) << seen;
  EXPECT_EQ(count("SearchItems") + count("OpenSession") + count("Unlock"), 0) << seen;
  EXPECT_EQ(monitor.senders().size(), 1u) << "the reads came over several connections";

  // Replaced in place: the same item, its new secret.
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "elsewhere", "tok-replaced", nullptr,
                                         nullptr, "service", "ai.vesk.desktop", "account", account.c_str(), nullptr));
  EXPECT_EQ(secret_of(started_read(account)), "tok-replaced");

  // Removed: the started read cannot tell, and the full read after it says there is none.
  ASSERT_TRUE(secret_password_clear_sync(&schema, nullptr, nullptr, "service", "ai.vesk.desktop", "account",
                                         account.c_str(), nullptr));
  auto removed = started_read(account);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->answer) << "a removed item was answered";
  auto gone = keychain_read_token(platform::system_secret_store(), account);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->has_value()) << "a removed item was read";
  EXPECT_FALSE(started_read(account)) << "a read was started for an item that is gone";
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
    EXPECT_EQ(vesk::test::file_text(entry.path()).find("sensitive-"), std::string::npos) << entry.path();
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
    EXPECT_EQ(line.rfind("keyring unavailable: ", 0), 0u) << line;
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
