// The browser sign-in against the loopback fake service, with a scripted browser on a
// real socket and an in-memory secret store.
#include "commands_fixture.h"

#include "auth/pkce.h"
#include "commands/auth_commands.h"
#include "sync/member_sign_out.h"

namespace vesk::commandtest {
namespace {

using commands::auth_connect;

class SignIn : public CommandsFrame {
 protected:
  std::expected<std::string, std::string> connect(std::shared_ptr<engine::Engine> e, commands::SignInOptions o) {
    return await(auth_connect(app, guard, last_url, std::move(e), std::move(o)));
  }
  std::expected<std::string, std::string> connect(std::shared_ptr<engine::Engine> e) {
    return connect(std::move(e), options());
  }

  // Nothing of a sign-in is left: the guard is free and no page is pending.
  void expect_idle() {
    EXPECT_FALSE(guard.is_held());
    EXPECT_FALSE(commands::auth_waiting(last_url));
    bool no_waiter = false;
    last_url.waiter.with([&](const auto& w) { no_waiter = w == nullptr; });
    EXPECT_TRUE(no_waiter);
  }
  void expect_nothing_stored() {
    EXPECT_FALSE(exists("identity.json"));
    EXPECT_TRUE(store.items.empty());
    EXPECT_TRUE(app->payloads_of("auth-changed").empty());
    EXPECT_FALSE(exists("welcome-done"));
  }
  static std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(query_value(url, "port")));
  }
};

TEST_F(SignIn, StoresTheCredentialsStartsTheSessionAndShowsTheSuccessPage) {
  serve_status();
  service.on("POST", kExchange, exchange_reply("m-7", "o-3", "tok-secret-1"));
  browser.plan_callback("code-abc");
  auto e = make_engine();

  auto reply = connect(e);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, R"({"state":"connected","memberId":"m-7","orgId":"o-3","memberName":"Ada Lovelace",)"
                    R"("orgName":"Analytical Engines Ltd","consentVersion":"3.1","timezone":"Europe/Berlin"})");

  // The page the browser was sent to carries the listener's port, the state and the
  // challenge of the verifier that the exchange then sent.
  ASSERT_EQ(browser.urls().size(), 1u);
  const std::string url = browser.urls()[0];
  EXPECT_EQ(url.rfind(service.url() + "/desktop-auth?port=", 0), 0u) << url;
  const std::string state = query_value(url, "state");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(state.find_first_not_of(auth::kStateAlphabet), std::string::npos);
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(url, "focus"), "1");
  auto exchanges = service.requests("POST", kExchange);
  ASSERT_EQ(exchanges.size(), 1u);
  auto body = nlohmann::json::parse(exchanges[0].body);
  EXPECT_EQ(body["code"], "code-abc");
  const std::string verifier = body["codeVerifier"];
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(auth::code_challenge(verifier), query_value(url, "code_challenge"));
  EXPECT_FALSE(exchanges[0].header("Authorization"));

  const std::string page = browser.answer();
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("You\xE2\x80\x99re connected, Ada"), std::string::npos);
  EXPECT_NE(page.find("href=\"" + service.url() + "/dashboard\""), std::string::npos);

  EXPECT_EQ((store.items[{"ai.vesk.desktop", "m-7"}]), "tok-secret-1");
  EXPECT_EQ(read("identity.json"), R"({"member_id":"m-7","org_id":"o-3"})");
  EXPECT_TRUE(e->session_live.load());
  EXPECT_EQ(sync::read_member_id(*e), "m-7");
  EXPECT_EQ(app->payloads_of("auth-changed"), std::vector<std::string>{*reply});
  EXPECT_EQ(read("welcome-done"), "1");
  EXPECT_EQ(show_app_calls.load(), 1);
  expect_idle();

  for (const auto& line : lines()) {
    EXPECT_EQ(line.find("code-abc"), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-secret-1"), std::string::npos) << line;
    EXPECT_EQ(line.find(verifier), std::string::npos) << line;
  }
}

struct ExchangeFailure {
  const char* name;
  test::FakeReply reply;
  const char* text;
};

// By its name: GoogleTest would print the bytes, pointers included, into each test's name.
void PrintTo(const ExchangeFailure& failure, std::ostream* out) { *out << failure.name; }

class SignInExchangeFails : public SignIn, public ::testing::WithParamInterface<ExchangeFailure> {};

TEST_P(SignInExchangeFails, RejectsWithItsTextAndTheBrowserGetsTheErrorPage) {
  service.on("POST", kExchange, GetParam().reply);
  browser.plan_callback("code-abc");
  auto reply = connect(make_engine());

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), GetParam().text);
  EXPECT_EQ(count_logged(std::string("sign-in: ") + GetParam().text), 1u);
  const std::string page = browser.answer();
  EXPECT_EQ(page.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("This sign-in could not be checked"), std::string::npos);
  expect_nothing_stored();
  expect_idle();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SignInExchangeFails,
    ::testing::Values(ExchangeFailure{"refused", test::json_reply(R"({"error":"This code has expired"})", 401),
                                      "This code has expired. Try connecting again."},
                      ExchangeFailure{"undecodable", test::json_reply(R"({"data":{"memberId":"m-7"},"success":true})"),
                                      "network error: bad exchange response"},
                      ExchangeFailure{"rate_limited", test::json_reply(R"({"error":"slow down"})", 429),
                                      "rate limited, try again shortly"},
                      ExchangeFailure{"server", test::json_reply(R"({"error":"down for maintenance"})", 503),
                                      "server error 503: down for maintenance"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(SignIn, CancelWhileWaitingEndsTheSignInAndReopenShowsTheSamePage) {
  auto e = make_engine();
  auto running = start(auth_connect(app, guard, last_url, e, options()));
  ASSERT_TRUE(eventually([&] { return commands::auth_waiting(last_url); }));
  EXPECT_TRUE(guard.is_held());

  ASSERT_TRUE(commands::auth_reopen(last_url, browser.opener()));
  ASSERT_EQ(browser.urls().size(), 2u);
  EXPECT_EQ(browser.urls()[1], browser.urls()[0]);

  commands::auth_cancel(last_url);
  auto reply = finish(std::move(running), 5s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "sign-in cancelled");
  EXPECT_EQ(count_logged("sign-in: sign-in cancelled"), 1u);
  expect_idle();
  expect_nothing_stored();
  // The port is free again.
  auth::testing::LoopbackClient late;
  EXPECT_FALSE(late.connect(port_of(browser.urls()[0])));
  EXPECT_TRUE(service.requests("POST", kExchange).empty());
}

TEST_F(SignIn, ASecondAttemptWhileOneRunsIsRefusedAtOnce) {
  auto e = make_engine();
  auto first = start(auth_connect(app, guard, last_url, e, options()));
  ASSERT_TRUE(eventually([&] { return commands::auth_waiting(last_url); }));

  auto second = await(auth_connect(app, guard, last_url, e, options()), 5s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A connection attempt is already in progress.");
  EXPECT_EQ(count_logged("sign-in: A connection attempt is already in progress."), 1u);
  EXPECT_EQ(browser.urls().size(), 1u);
  // The first one is undisturbed: still waiting, and still cancellable.
  EXPECT_TRUE(commands::auth_waiting(last_url));
  commands::auth_cancel(last_url);
  EXPECT_EQ(finish(std::move(first), 5s).error(), "sign-in cancelled");
  expect_idle();
}

TEST_F(SignIn, ABrowserThatCannotBeOpenedLeavesNothingWaiting) {
  browser.fail_to_open();
  auto reply = connect(make_engine());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not open the browser");
  EXPECT_EQ(count_logged("sign-in: could not open the browser"), 1u);
  expect_idle();
  ASSERT_EQ(browser.urls().size(), 1u);
  auth::testing::LoopbackClient late;
  EXPECT_FALSE(late.connect(port_of(browser.urls()[0])));
}

TEST_F(SignIn, TimesOutWhenTheBrowserNeverComesBack) {
  auto o = options();
  o.limits.lifetime = 300ms;
  auto reply = connect(make_engine(), std::move(o));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "timed out waiting for the browser confirmation");
  expect_idle();
}

TEST_F(SignIn, AWrongStateIsAnsweredAndTheSignInKeepsWaiting) {
  browser.plan_callback("code-abc", std::string(43, 'A'));
  auto running = start(auth_connect(app, guard, last_url, make_engine(), options()));
  ASSERT_TRUE(eventually([&] { return commands::auth_waiting(last_url); }));
  const std::string page = browser.answer();
  EXPECT_EQ(page.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_TRUE(commands::auth_waiting(last_url));
  commands::auth_cancel(last_url);
  EXPECT_EQ(finish(std::move(running), 5s).error(), "sign-in cancelled");
  EXPECT_TRUE(service.requests("POST", kExchange).empty());
}

TEST_F(SignIn, ATokenRefusedAtTheSessionStartEndsThePageAndAnswersReauth) {
  service.on("GET", "/api/v1/status", test::json_reply(R"({"error":"token revoked"})", 401));
  service.on("GET", "/api/v1/consent", test::json_reply(R"({"error":"token revoked"})", 401));
  service.on("POST", kExchange, exchange_reply("m-7", "o-3", "tok-1"));
  browser.plan_callback("code-abc");
  auto reply = connect(make_engine());

  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, R"({"state":"reauthRequired","memberId":"m-7","message":"Sign in again to continue."})");
  EXPECT_EQ(browser.answer().rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_EQ(read("identity.json"), R"({"member_id":"m-7","org_id":"o-3"})");
  EXPECT_EQ(app->payloads_of("auth-changed").size(), 1u);
  expect_idle();
}

// Reads fail once the token is stored: the session start finds no token and the
// snapshot cannot be built.
class UnreadableStore : public testing::FakeSecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view,
                                                                             std::string_view) override {
    return std::unexpected(platform::SecretStoreError{false, "the collection is locked"});
  }
};

TEST_F(SignIn, AFailedSnapshotKeepsTheCredentialsAndTheBrowserStillSeesSuccess) {
  UnreadableStore unreadable;
  service.on("POST", kExchange, exchange_reply("m-7", "o-3", "tok-1"));
  browser.plan_callback("code-abc");
  auto reply = connect(make_engine(&unreadable));

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not read the keyring: the collection is locked");
  // No status could be loaded: the page has no name, no saved time and does not count.
  const std::string page = browser.answer();
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(page.find("<h1>You\xE2\x80\x99re connected</h1>"), std::string::npos);
  EXPECT_NE(page.find("Not counting yet"), std::string::npos);
  EXPECT_EQ(page.find("Saved "), std::string::npos);
  EXPECT_EQ((unreadable.items[{"ai.vesk.desktop", "m-7"}]), "tok-1");
  EXPECT_EQ(read("identity.json"), R"({"member_id":"m-7","org_id":"o-3"})");
  EXPECT_TRUE(app->payloads_of("auth-changed").empty());
  EXPECT_FALSE(exists("welcome-done"));
  expect_idle();
}

TEST_F(SignIn, AFailingEntropySourceEndsTheSignInBeforeAnythingOpens) {
  test::FakeEntropy broken;
  broken.set_failing(true);
  auto o = options();
  o.entropy = &broken;
  auto reply = connect(make_engine(), std::move(o));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "OS entropy source unavailable");
  EXPECT_TRUE(browser.urls().empty());
  expect_idle();
}

}  // namespace
}  // namespace vesk::commandtest
