// The commands around a sign-in: waiting, reopening, cancelling, and the sign-out.
#include "commands_fixture.h"

#include "commands/auth_commands.h"
#include "sync/member_sign_out.h"
#include "sync/sync_worker.h"

#include <stdexcept>

namespace vesk::commandtest {
namespace {

using commands::auth_cancel;
using commands::auth_reopen;
using commands::auth_waiting;

void poison(commands::LastConnectUrl& url) {
  try {
    url.pending_path.with([](auto&) { throw std::runtime_error("unwound"); });
  } catch (const std::runtime_error&) {}
}

class PendingSignInCommands : public CommandsFrame {};

TEST_F(PendingSignInCommands, ReopenJoinsTheBaseUrlAndThePendingPath) {
  EXPECT_FALSE(auth_waiting(last_url));
  auto none = auth_reopen(last_url, browser.opener());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No sign-in is waiting.");
  EXPECT_EQ(count_logged("sign-in: No sign-in is waiting."), 1u);
  EXPECT_TRUE(browser.urls().empty());

  last_url.pending_path.with([](auto& p) { p = "/desktop-auth?port=1&state=s"; });
  EXPECT_TRUE(auth_waiting(last_url));
  ASSERT_TRUE(auth_reopen(last_url, browser.opener()));
  EXPECT_EQ(browser.urls(), std::vector<std::string>{service.url() + "/desktop-auth?port=1&state=s"});

  browser.fail_to_open();
  auto failed = auth_reopen(last_url, browser.opener());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the browser");
  EXPECT_EQ(count_logged("sign-in: could not open the browser"), 1u);
}

TEST_F(PendingSignInCommands, APoisonedSlotIsNotFatal) {
  last_url.pending_path.with([](auto& p) { p = "/desktop-auth?port=1"; });
  poison(last_url);
  EXPECT_FALSE(auth_waiting(last_url));
  auto reopened = auth_reopen(last_url, browser.opener());
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), "sign-in state unavailable");
  EXPECT_TRUE(browser.urls().empty());
  // Clearing leaves the poisoned slot and still empties the other one.
  auto signal = std::make_shared<auth::SignInSignal>();
  last_url.waiter.with([&](auto& w) { w = signal; });
  commands::clear_pending_sign_in(last_url);
  bool empty = false;
  last_url.waiter.with([&](auto& w) { empty = w == nullptr; });
  EXPECT_TRUE(empty);
}

TEST_F(PendingSignInCommands, CancelWakesTheWaiterOfTheHeldSignal) {
  auth_cancel(last_url);  // nothing held: nothing happens

  auto signal = std::make_shared<auth::SignInSignal>();
  last_url.waiter.with([&](auto& w) { w = signal; });
  auto woken = std::async(std::launch::async, [signal] {
    std::unique_lock lock(signal->lock);
    return signal->changed.wait_for(lock, 10s, [&] { return signal->cancelled; });
  });
  std::this_thread::sleep_for(20ms);
  auth_cancel(last_url);
  EXPECT_TRUE(woken.get());
  EXPECT_FALSE(signal->finished);
}

class SignOut : public CommandsFrame {
 protected:
  void SetUp() override {
    CommandsFrame::SetUp();
    e = make_engine();
    ASSERT_TRUE(e);
    ASSERT_TRUE(sync::start_sync_worker(test_runtime().executor(), e));
  }
  void put_identity(const std::string& member) {
    fs::create_directories(dir_);
    ASSERT_TRUE(write_file_atomic(dir_ / "identity.json", dir_ / "identity.json.t",
                                  R"({"member_id":")" + member + R"(","org_id":"o-3"})"));
  }
  std::shared_ptr<engine::Engine> e;
  commands::SignOutGuard sign_out_guard;
};

TEST_F(SignOut, RetiresBothMembersTokensAndRemovesTheIdentity) {
  store.items[{"ai.vesk.desktop", "m-7"}] = "tok-7";
  store.items[{"ai.vesk.desktop", "m-8"}] = "tok-8";
  store.items[{"ai.vesk.desktop", "m-9"}] = "tok-9";
  put_identity("m-8");
  e->state.lock()->member_id = "m-7";
  e->session_live = true;
  *e->since.lock() = at("2026-03-02T09:00:00Z");
  int woken = 0;

  auto reply = await(commands::auth_disconnect(app, e, sign_out_guard, [&] { ++woken; }));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, R"({"state":"disconnected"})");
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(e->session_live.load());
  EXPECT_FALSE(*e->since.lock());
  EXPECT_FALSE(sync::read_member_id(*e));
  EXPECT_FALSE(exists("identity.json"));
  EXPECT_EQ(store.items.size(), 1u);
  EXPECT_TRUE(store.items.count({"ai.vesk.desktop", "m-9"}));
  EXPECT_EQ(std::count(store.remove_calls.begin(), store.remove_calls.end(), "m-7"), 1);
  EXPECT_EQ(std::count(store.remove_calls.begin(), store.remove_calls.end(), "m-8"), 1);

  // Signed out already: still an answer.
  auto again = await(commands::auth_disconnect(app, e, sign_out_guard));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, R"({"state":"disconnected"})");
}

TEST_F(SignOut, TheSameMemberIsRetiredOnce) {
  store.items[{"ai.vesk.desktop", "m-7"}] = "tok-7";
  put_identity("m-7");
  e->state.lock()->member_id = "m-7";
  ASSERT_TRUE(await(commands::auth_disconnect(app, e, sign_out_guard)));
  EXPECT_EQ(std::count(store.remove_calls.begin(), store.remove_calls.end(), "m-7"), 1);
  EXPECT_TRUE(store.items.empty());
}

TEST_F(SignOut, AnUnreadableIdentityIsLoggedAndStillRemoved) {
  put("identity.json", "{\"member_id\":");
  auto reply = await(commands::auth_disconnect(app, e, sign_out_guard));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, R"({"state":"disconnected"})");
  std::vector<std::string> all = lines();
  auto found = std::find_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.starts_with("sign out: identity corrupt: "); });
  EXPECT_NE(found, all.end()) << ::testing::PrintToString(all);
  EXPECT_FALSE(exists("identity.json"));
  EXPECT_TRUE(store.remove_calls.empty());
}

// A status step that ends while the sign-out waits for the store brings the old member's
// name, organisation and time zone back; the signed-out view must not show them.
TEST_F(SignOut, AStatusThatLandsDuringTheSignOutIsClearedToo) {
  store.items[{"ai.vesk.desktop", "m-7"}] = "tok-7";
  put_identity("m-7");
  e->state.lock()->member_id = "m-7";
  store.on_read([this] {
    auto status = e->status.lock();
    status->rules = engine::StatusRules{};
    status->rules->zone = "Asia/Tokyo";
    status->memberName = "Ada Old";
    status->orgName = "Old Org";
    status->timezone = "Asia/Tokyo";
  });
  auto reply = await(commands::auth_disconnect(app, e, sign_out_guard));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_GE(store.reads(), 1u) << "the sign-out read the member's token";
  auto status = e->status.lock();
  EXPECT_FALSE(status->rules.has_value());
  EXPECT_EQ(status->memberName, std::nullopt);
  EXPECT_EQ(status->orgName, std::nullopt);
  EXPECT_EQ(status->timezone, std::nullopt);
}

TEST_F(SignOut, AnIdentityThatCannotBeRemovedRejects) {
  fs::create_directories(dir_ / "identity.json" / "inside");
  auto reply = await(commands::auth_disconnect(app, e, sign_out_guard));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("identity not removable: ", 0), 0u) << reply.error();
  EXPECT_FALSE(sign_out_guard.mutex.is_locked());
}

}  // namespace
}  // namespace vesk::commandtest
