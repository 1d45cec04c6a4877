// The sign-in snapshot: its rules, and its build from identity.json, the secret store and
// the engine with the service behind it.
#include "commands_fixture.h"

#include "commands/auth_commands.h"
#include "commands/sign_in_snapshot.h"

namespace vesk::commandtest {
namespace {

using commands::AuthSnapshot;
using commands::compose_auth_snapshot;
using commands::MemberDetails;

TEST(ComposeAuthSnapshot, FirstRuleThatApplies) {
  const MemberDetails details{"Europe/Berlin", "Ada Lovelace", std::nullopt, "3.1"};
  const AuthSnapshot connected{AuthSnapshot::Connected{"m", "o", "Ada Lovelace", std::nullopt, "3.1", "Europe/Berlin"}};
  auto again = [](std::string m) { return AuthSnapshot{AuthSnapshot::ReauthRequired{"m", std::move(m)}}; };
  auto unreachable = [](std::string m) { return AuthSnapshot{AuthSnapshot::Unreachable{"m", std::move(m)}}; };
  const engine::ConnectionState online{engine::Online{}};
  const engine::ConnectionState down{engine::Unreachable{"network error: refused", false}};
  const engine::ConnectionState out{engine::SignedOut{"Your session ended."}};

  struct Case {
    const char* name;
    std::optional<engine::ConnectionState> state;
    std::optional<MemberDetails> details;
    bool expired;
    AuthSnapshot want;
  } cases[] = {
      {"expired beats everything", online, details, true, again("Sign in again to continue.")},
      {"no state", std::nullopt, details, false, again("Sign in again to continue.")},
      {"signed out", out, details, false, again("Your session ended.")},
      {"online with details", online, details, false, connected},
      {"unreachable with details", down, details, false, connected},
      {"online without details", online, std::nullopt, false, unreachable("status not loaded yet")},
      {"unreachable without details", down, std::nullopt, false, unreachable("network error: refused")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compose_auth_snapshot("m", "o", c.state, c.details, c.expired), c.want) << c.name;
}

class BuildSnapshot : public CommandsFrame {
 protected:
  void SetUp() override {
    CommandsFrame::SetUp();
    e = make_engine();
    ASSERT_TRUE(e);
  }
  void put_identity(const std::string& bytes) {
    fs::create_directories(dir_);
    ASSERT_TRUE(write_file_atomic(dir_ / "identity.json", dir_ / "identity.json.t", bytes));
  }
  void signed_in(const std::string& member = "m-7") {
    put_identity(R"({"member_id":")" + member + R"(","org_id":"o-3"})");
    store.items[{"ai.vesk.desktop", member}] = "tok-1";
    e->state.lock()->member_id = member;
    e->session_live = true;
  }
  std::string build() {
    auto reply = await(commands::auth_snapshot(app, e));
    return reply ? *reply : "error: " + reply.error();
  }
  std::size_t status_requests() { return service.requests("GET", "/api/v1/status").size(); }
  std::shared_ptr<engine::Engine> e;
};

TEST_F(BuildSnapshot, NoIdentityIsDisconnectedWhateverTheStoreHolds) {
  store.items[{"ai.vesk.desktop", "m-7"}] = "tok-1";
  e->state.lock()->member_id = "m-7";
  EXPECT_EQ(build(), R"({"state":"disconnected"})");
  EXPECT_EQ(status_requests(), 0u);
}

TEST_F(BuildSnapshot, AnIdentityWithoutATokenAsksToSignInAgain) {
  put_identity(R"({"member_id":"m-7","org_id":"o-3"})");
  EXPECT_EQ(build(), R"({"state":"reauthRequired","memberId":"m-7","message":"Sign in again to continue."})");
}

TEST_F(BuildSnapshot, ARefusedTokenAsksToSignInAgainWithoutARequest) {
  signed_in();
  serve_status();
  e->state.lock()->token_expired = true;
  EXPECT_EQ(build(), R"({"state":"reauthRequired","memberId":"m-7","message":"Sign in again to continue."})");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(BuildSnapshot, ARefreshRefusedWith401AsksToSignInAgain) {
  signed_in();
  service.on("GET", "/api/v1/status", test::json_reply(R"({"error":"revoked"})", 401));
  service.on("GET", "/api/v1/consent", test::json_reply(R"({"error":"revoked"})", 401));
  EXPECT_EQ(build(), R"({"state":"reauthRequired","memberId":"m-7","message":"Sign in again to continue."})");
}

TEST_F(BuildSnapshot, UnreachableUntilDetailsAreKnownThenConnectedThroughAnOutage) {
  signed_in();
  service.on("GET", "/api/v1/status", test::json_reply(R"({"error":"down"})", 503));
  service.on("GET", "/api/v1/consent", test::json_reply(R"({"error":"down"})", 503));
  EXPECT_EQ(build(), R"({"state":"unreachable","memberId":"m-7","message":"server error 503: down"})");

  serve_status();
  clock->advance(std::chrono::minutes(20));  // past the backoff
  const std::string connected =
      R"({"state":"connected","memberId":"m-7","orgId":"o-3","memberName":"Ada Lovelace",)"
      R"("orgName":"Analytical Engines Ltd","consentVersion":"3.1","timezone":"Europe/Berlin"})";
  EXPECT_EQ(build(), connected);

  service.on("GET", "/api/v1/status", test::json_reply(R"({"error":"down"})", 503));
  service.on("GET", "/api/v1/consent", test::json_reply(R"({"error":"down"})", 503));
  clock->advance(std::chrono::seconds(10));  // past the reuse of a forced result
  const std::size_t before = status_requests();
  EXPECT_EQ(build(), connected);
  EXPECT_GT(status_requests(), before);
}

TEST_F(BuildSnapshot, AnEngineOnAnotherMemberFallsBackWithoutARefresh) {
  signed_in();
  serve_status();
  e->state.lock()->member_id = "m-other";
  EXPECT_EQ(build(), R"({"state":"unreachable","memberId":"m-7","message":"status not loaded yet"})");
  EXPECT_EQ(status_requests(), 0u);
}

TEST_F(BuildSnapshot, UnreadableIdentityOrStoreIsAnError) {
  put_identity(R"({"member_id":"m-7"})");
  EXPECT_EQ(build().rfind("error: identity corrupt: ", 0), 0u) << build();

  put_identity(R"({"member_id":"m-7","org_id":"o-3"})");
  store.unavailable = true;
  EXPECT_EQ(build(), "error: keyring unavailable: no bus");
}

}  // namespace
}  // namespace vesk::commandtest
