#include "api/client.h"
#include "api/day_action.h"
#include "api/sync_records.h"
#include "api/token_exchange.h"
#include "base/log.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/status_fixture.h"
#include "support/test_base_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;
using namespace vesk::api;
using vesk::test::FakeReply;
using vesk::test::json_reply;

namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { test::set_base_url(service.url()); }

  std::vector<std::string> log() { return capture.lines(); }

  test::FakeService service;
  test::LogCapture capture;
};

std::string status_body() { return std::string(test::kFullStatusReply); }

TEST_F(ClientTest, StatusRequestShape) {
  service.on("GET", "/api/v1/status", json_reply(status_body()));
  auto r = fetch_extension_status("tok-123");
  ASSERT_TRUE(r) << api_error_text(r.error());
  EXPECT_EQ(r->memberId, "m-7");
  auto seen = service.requests("GET", "/api/v1/status");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(seen[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(ClientTest, ErrorClassificationAndTexts) {
  struct Case {
    int status;
    std::string body;
    ApiError error;
    std::string text;
  };
  const Case cases[] = {
      {401, R"({"error":"session revoked"})", Unauthorized{"session revoked"}, "session revoked"},
      {401, "", Unauthorized{"request failed"}, "request failed"},
      {401, "<html>gone</html>", Unauthorized{"request failed"}, "request failed"},
      {500, R"({"error":503})", Server{500, "request failed"}, "server error 500: request failed"},
      {503, R"({"detail":{"error":"busy"}})", Server{503, "request failed"}, "server error 503: request failed"},
      {400, R"(["error"])", Server{400, "request failed"}, "server error 400: request failed"},
      {409, R"({"error":"day already ended","code":7})", Server{409, "day already ended"},
       "server error 409: day already ended"},
      {429, R"({"error":"slow down"})", RateLimited{}, "rate limited, try again shortly"},
      {302, "", Server{302, "request failed"}, "server error 302: request failed"},
      {204, "", Network{"bad status response: "}, ""},
      {200, R"({"data":{"memberId":"m"},"success":true})", Network{"bad status response: "}, ""},
      {200, "not json", Network{"bad status response: "}, ""},
  };
  for (const auto& c : cases) {
    service.on("GET", "/api/v1/status", json_reply(c.body, c.status));
    auto r = fetch_extension_status("t");
    ASSERT_FALSE(r) << c.status << " " << c.body;
    ASSERT_EQ(r.error().index(), c.error.index()) << c.status << " " << c.body;
    if (auto* n = std::get_if<Network>(&r.error())) {
      EXPECT_TRUE(n->message.starts_with(std::get<Network>(c.error).message)) << n->message;
      EXPECT_GT(n->message.size(), std::get<Network>(c.error).message.size()) << "the cause is named";
    } else {
      EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body;
      EXPECT_EQ(api_error_text(r.error()), c.text);
    }
  }
  EXPECT_EQ(api_error_text(Network{"boom"}), "network error: boom");
}

TEST_F(ClientTest, SuccessFalseIsStillSuccess) {
  std::string body = status_body();
  body.replace(body.rfind("true"), 4, "false");
  service.on("GET", "/api/v1/status", json_reply(body));
  EXPECT_TRUE(fetch_extension_status("t"));
  service.on(
      "GET", "/api/v1/consent",
      json_reply(
          R"({"data":{"consentCurrent":false,"consentGiven":true,"observationsConsented":true,"requiredConsentVersion":"v3"},"success":false})"));
  auto consent = fetch_consent_status("t");
  ASSERT_TRUE(consent);
  EXPECT_FALSE(consent->consentCurrent);
}

TEST_F(ClientTest, ConsentFailures) {
  service.on("GET", "/api/v1/consent", json_reply(R"({"error":"expired"})", 401));
  auto r = fetch_consent_status("t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ApiError(Unauthorized{"expired"}));
  service.on("GET", "/api/v1/consent", json_reply(R"({"data":{"consentCurrent":true},"success":true})"));
  r = fetch_consent_status("t");
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<Network>(r.error()));
  EXPECT_TRUE(std::get<Network>(r.error()).message.starts_with("bad consent response: "));
  EXPECT_EQ(service.requests("GET", "/api/v1/consent")[0].header("Authorization"), "Bearer t");
}

TEST_F(ClientTest, StatusFetchAsksConsentFirstAndDropsItsFailure) {
  service.on("GET", "/api/v1/consent",
             std::vector<FakeReply>{json_reply(R"({"error":"x"})", 401), json_reply(std::string(test::kConsentReply))});
  service.on("GET", "/api/v1/status", std::vector<FakeReply>{json_reply(status_body()), json_reply("{}")});
  auto first = fetch_member_status("t");
  EXPECT_FALSE(first.consent);
  ASSERT_TRUE(first.status) << api_error_text(first.status.error());
  EXPECT_EQ(first.status->memberId, "m-7");

  auto second = fetch_member_status("t");
  ASSERT_TRUE(second.consent);
  EXPECT_TRUE(second.consent->consentCurrent);
  ASSERT_FALSE(second.status);
  ASSERT_TRUE(std::holds_alternative<Network>(second.status.error()));
  EXPECT_TRUE(std::get<Network>(second.status.error()).message.starts_with("bad status response: "));

  std::vector<std::string> order;
  for (const auto& r : service.requests()) order.push_back(r.path);
  EXPECT_EQ(order,
            (std::vector<std::string>{"/api/v1/consent", "/api/v1/status", "/api/v1/consent", "/api/v1/status"}));
}

TEST_F(ClientTest, NoReplyIsNetwork) {
  test::FakeService closed;
  std::string url = closed.url();
  closed.stop();
  test::set_base_url(url);
  auto r = fetch_extension_status("t");
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<Network>(r.error()));
  EXPECT_FALSE(std::get<Network>(r.error()).message.empty());
}

TEST_F(ClientTest, ReplyBodiesAreCappedAt16MiB) {
  constexpr std::size_t kCap = 16u << 20;
  struct Row {
    std::size_t size;
    int status;
    bool read;
  } rows[] = {{kCap, 200, true}, {kCap + 1, 200, false}, {kCap + 1, 500, false}, {64u << 20, 200, false}};
  for (const auto& row : rows) {
    service.on("GET", "/big", FakeReply{.status = row.status, .body = std::string(row.size, 'x')});
    auto r = send_request(HttpRequest{"GET", service.url() + "/big", std::nullopt, std::nullopt});
    if (row.read) {
      ASSERT_TRUE(r) << api_error_text(r.error());
      EXPECT_EQ(r->body.size(), row.size);
    } else {
      ASSERT_FALSE(r) << row.size;
      ASSERT_TRUE(std::holds_alternative<Network>(r.error())) << api_error_text(r.error());
      EXPECT_EQ(std::get<Network>(r.error()).message, "reply body larger than 16 MiB");
    }
  }
}

TEST_F(ClientTest, TokenThatCannotBeAHeaderSendsNothing) {
  service.on("GET", "/api/v1/status", json_reply(status_body()));
  service.on("POST", "/api/v1/sync", json_reply(R"({"data":{"observationsStored":0},"success":true})"));
  service.on("POST", "/api/v1/day", json_reply(R"({"data":{},"success":true})"));
  const std::string tokens[] = {
      "abc\r\nX-Injected: 1", "abc\n", "ab\rc", std::string("a\0b", 3), "a\tb", "a\x7f", "\x1b[31m"};
  for (const auto& token : tokens) {
    auto status = fetch_extension_status(token);
    ASSERT_FALSE(status);
    EXPECT_TRUE(std::holds_alternative<Network>(status.error()));
    auto sync = post_sync(token, SyncRequest{.session_id = "s"});
    ASSERT_FALSE(sync);
    EXPECT_TRUE(std::holds_alternative<Network>(sync.error()));
    auto day = post_day_action(token, DayAction::end);
    ASSERT_FALSE(day);
    EXPECT_TRUE(std::holds_alternative<Network>(day.error()));
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(service.connections(), 0u);
  // Bytes beyond ASCII are not control characters and go out as they are.
  EXPECT_TRUE(fetch_extension_status("t\xc3\xa9"));
}

TEST_F(ClientTest, SyncBodyAndLogLines) {
  service.on("POST", "/api/v1/sync",
             json_reply(R"({"data":{"observationsStored":4,"sessionOutcome":"stored"},"success":false})"));
  SyncRequest req;
  req.active_seconds = 120;
  req.session_id = "0f8c2a9e-1b2c-4d5e-8f90-123456789abc";
  req.started_at = "2026-03-02T08:00:00.000Z";
  req.synced_at = "2026-03-02T08:05:00.000Z";
  auto r = post_sync("tok-s", req);
  ASSERT_TRUE(r) << api_error_text(r.error());
  EXPECT_EQ(r->observationsStored, 4.0);
  auto seen = service.requests("POST", "/api/v1/sync");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, write_sync_request(req));
  EXPECT_NE(seen[0].body.find(R"("active_seconds":120.0,)"), std::string::npos);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-s");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);

  req.ended_at = "2026-03-02T09:00:00.000Z";
  req.active_seconds = 90.5;
  service.on("POST", "/api/v1/sync", json_reply(R"({"data":{"observationsStored":1.5},"success":true})"));
  ASSERT_TRUE(post_sync("tok-s", req));
  req.session_id = "short";
  service.on("POST", "/api/v1/sync", json_reply(R"({"error":"sign in again"})", 401));
  auto failed = post_sync("tok-s", req);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ApiError(Unauthorized{"sign in again"}));

  EXPECT_EQ(log(), (std::vector<std::string>{
                       "sync: POST 0f8c2a9e ok (active=120s, ended_at=false, observationsStored=4)",
                       "sync: POST 0f8c2a9e ok (active=90.5s, ended_at=true, observationsStored=1.5)",
                       "sync: POST short FAILED: sign in again",
                   }));
}

TEST_F(ClientTest, SyncUndecodableRepliesAreNetwork) {
  const std::string bodies[] = {
      R"({"data":{"observationsStored":1}})",
      R"({"data":{},"success":true})",
      R"({"data":{"observationsStored":1,"sessionOutcome":5},"success":true})",
      "not json",
      "",
      R"({"data":{"observationsStored":1},"success":true} trailing)",
  };
  for (const auto& body : bodies) {
    service.on("POST", "/api/v1/sync", json_reply(body));
    auto r = post_sync("t", SyncRequest{.session_id = "abcdefghij"});
    ASSERT_FALSE(r) << body;
    ASSERT_TRUE(std::holds_alternative<Network>(r.error())) << body;
    EXPECT_TRUE(std::get<Network>(r.error()).message.starts_with("bad sync response: ")) << body;
  }
  auto logged = log();
  ASSERT_EQ(logged.size(), std::size(bodies));
  EXPECT_TRUE(logged[0].starts_with("sync: POST abcdefgh FAILED: network error: bad sync response: ")) << logged[0];
}

// The once-per-run flag is process-wide: this is the only test that sends unknown outcomes.
TEST_F(ClientTest, NewerSessionOutcomeIsReportedOncePerRun) {
  service.on("POST", "/api/v1/sync",
             std::vector<FakeReply>{
                 json_reply(R"({"data":{"observationsStored":0,"sessionOutcome":null},"success":true})"),
                 json_reply(R"({"data":{"observationsStored":0,"sessionOutcome":"merged"},"success":true})"),
                 json_reply(R"({"data":{"observationsStored":0,"sessionOutcome":{"split":null}},"success":true})"),
             });
  SyncRequest req{.session_id = "12345678-x"};
  auto absent = post_sync("t", req);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->sessionOutcome, std::nullopt);
  auto first = post_sync("t", req);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sessionOutcome, SessionOutcome::other);
  auto second = post_sync("t", req);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sessionOutcome, SessionOutcome::other);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "sync: POST 12345678 ok (active=0s, ended_at=false, observationsStored=0)",
                       "sync: sessionOutcome \"merged\" is newer than this version",
                       "sync: POST 12345678 ok (active=0s, ended_at=false, observationsStored=0)",
                       "sync: POST 12345678 ok (active=0s, ended_at=false, observationsStored=0)",
                   }));
}

TEST_F(ClientTest, DayActionReplies) {
  struct Case {
    int status;
    std::string body;
    std::optional<DayActionOutcome> outcome;  // nullopt: an ApiError of `error`'s kind
    ApiError error = Network{};
  };
  const Case cases[] = {
      {200, R"({"data":{"dayEndedByMemberOn":"2026-03-02"},"success":true})", DayActionResponseData{"2026-03-02"}},
      {200, R"({"data":{"dayEndedByMemberOn":"2026-03-02"},"success":false})", DayActionResponseData{"2026-03-02"}},
      {200, R"({"data":{"dayEndedByMemberOn":null}})", DayActionResponseData{}},
      {200, R"({"data":{}})", DayActionResponseData{}},
      {200, R"({"data":{"other":1}})", DayActionResponseData{}},
      {201, R"({"data":["2026-03-01"]})", DayActionResponseData{"2026-03-01"}},
      {200, R"({"data":[null]})", DayActionResponseData{}},
      {200, R"({"data":[]})", DayActionNotReadable{}},
      {200, R"({"data":{"dayEndedByMemberOn":5}})", DayActionNotReadable{}},
      {200, R"({"data":{"dayEndedByMemberOn":"a","dayEndedByMemberOn":"b"}})", DayActionNotReadable{}},
      {200, R"({"success":true})", DayActionNotReadable{}},
      {200, R"({"data":null})", DayActionNotReadable{}},
      {200, R"({"data":"x"})", DayActionNotReadable{}},
      {200, R"({})", DayActionNotReadable{}},
      {200, R"([{"dayEndedByMemberOn":"x"}])", DayActionNotReadable{}},
      {200, "", DayActionNotReadable{}},
      {204, "", DayActionNotReadable{}},
      {409, R"({"error":"already ended"})", std::nullopt, Server{409, "already ended"}},
      {401, R"({"error":"expired"})", std::nullopt, Unauthorized{"expired"}},
      {429, "", std::nullopt, RateLimited{}},
  };
  for (const auto& c : cases) {
    service.on("POST", "/api/v1/day", json_reply(c.body, c.status));
    auto r = post_day_action("tok-d", DayAction::end);
    if (c.outcome) {
      ASSERT_TRUE(r) << c.body << ": " << api_error_text(r.error());
      EXPECT_EQ(*r, *c.outcome) << c.status << " " << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
  service.clear_requests();
  service.on("POST", "/api/v1/day", json_reply(R"({"data":{},"success":true})"));
  ASSERT_TRUE(post_day_action("tok-d", DayAction::start_again));
  auto seen = service.requests("POST", "/api/v1/day");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"action":"start_again"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-d");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(log().empty()) << "post_day_action writes nothing";
}

TEST_F(ClientTest, TokenExchange) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    ApiError error = Network{"bad exchange response"};
    std::string logged = "";
  };
  const Case cases[] = {
      {200, R"({"data":{"memberId":"m","orgId":"o","token":"secret-tok"},"success":false})", true},
      {200, R"({"data":{"memberId":"m","orgId":"o","token":"secret-tok","avatar":{}},"success":true})", true},
      {200, R"([["m","o","secret-tok"],true])", true},
      {200, R"({"data":{"memberId":"m","orgId":"o","token":"secret-tok"}})", false, Network{"bad exchange response"},
       "desktop token: reply did not decode (Data)"},
      {200, R"({"data":{"memberId":"m","orgId":"o","token":"x"},"success":true} {})", false,
       Network{"bad exchange response"}, "desktop token: reply did not decode (Syntax)"},
      {200, "", false, Network{"bad exchange response"}, "desktop token: reply did not decode (Eof)"},
      {200, R"({"data":{"memberId":"m")", false, Network{"bad exchange response"},
       "desktop token: reply did not decode (Eof)"},
      {401, R"({"error":"code already used"})", false, Unauthorized{"code already used"}},
      {429, "", false, RateLimited{}},
      {500, "oops", false, Server{500, "request failed"}},
  };
  for (const auto& c : cases) {
    capture.clear();
    service.on("POST", "/api/v1/desktop/token", json_reply(c.body, c.status));
    auto r = exchange_desktop_token("code-1", std::string(43, 'v'));
    if (c.ok) {
      ASSERT_TRUE(r) << c.body << ": " << api_error_text(r.error());
      EXPECT_EQ(*r, (DesktopTokenExchangeData{"m", "o", "secret-tok"}));
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
    auto got = log();
    if (c.logged.empty()) {
      EXPECT_TRUE(got.empty()) << c.body;
    } else {
      EXPECT_EQ(got, std::vector<std::string>{c.logged}) << c.body;
    }
  }
  for (const auto& seen : service.requests()) {
    EXPECT_EQ(seen.path, "/api/v1/desktop/token");
    EXPECT_EQ(seen.body, R"({"code":"code-1","codeVerifier":")" + std::string(43, 'v') + "\"}");
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
}

TEST_F(ClientTest, TokenExchangeCarriesNoBearerEvenWhileOtherRequestsDo) {
  service.on("GET", "/api/v1/status", json_reply(status_body()));
  service.on("POST", "/api/v1/desktop/token",
             json_reply(R"({"data":{"memberId":"m","orgId":"o","token":"n"},"success":true})"));
  ASSERT_TRUE(fetch_extension_status("stored-token"));
  ASSERT_TRUE(exchange_desktop_token("c", std::nullopt));
  ASSERT_TRUE(fetch_extension_status("stored-token"));
  auto seen = service.requests("POST", "/api/v1/desktop/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[0].body, R"({"code":"c"})");
}

TEST_F(ClientTest, NothingSecretReachesTheLog) {
  const std::string token = "tok-SECRET-42";
  const std::string code = "code-SECRET-7";
  const std::string verifier = "verifier-SECRET-" + std::string(27, 'z');
  service.on("POST", "/api/v1/sync",
             std::vector<FakeReply>{
                 json_reply(R"({"data":{"observationsStored":0,"freshToken":"tok-SECRET-43"},"success":true})"),
                 json_reply(R"({"error":"x"})", 500), json_reply("garbage")});
  service.on("POST", "/api/v1/desktop/token", json_reply(R"({"data":{"token":"tok-SECRET-44"},"success":true})"));
  for (int i = 0; i < 3; ++i) (void)post_sync(token, SyncRequest{.session_id = "s"});
  (void)exchange_desktop_token(code, verifier);
  (void)post_sync(token + "\n", SyncRequest{.session_id = "s"});
  auto logged = log();
  EXPECT_FALSE(logged.empty());
  for (const auto& line : logged) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
  }
}

TEST_F(ClientTest, ConnectionsArePooledAndSharedAcrossThreads) {
  service.on("GET", "/api/v1/status", json_reply(status_body()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch_extension_status("t"));
  EXPECT_EQ(service.connections(), 1u) << "keep-alive reuses one connection";

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (fetch_extension_status("t")) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(service.requests().size(), 83u);
  EXPECT_LE(service.connections(), 9u);
}

TEST(HttpClient, SameClientEveryCall) {
  auto a = http_client();
  auto b = http_client();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->get(), b->get());
}

TEST(BuiltOnce, FailedBuildIsRetriedAndSuccessIsKept) {
  int builds = 0;
  BuiltOnce<int> slot([&]() -> std::expected<std::shared_ptr<int>, std::string> {
    if (++builds < 3) return std::unexpected(std::string("no handle"));
    return std::make_shared<int>(builds);
  });
  EXPECT_EQ(slot.get().error(), "no handle");
  EXPECT_EQ(slot.get().error(), "no handle");
  auto third = slot.get();
  ASSERT_TRUE(third);
  EXPECT_EQ(**third, 3);
  EXPECT_EQ(slot.get()->get(), third->get());
  EXPECT_EQ(builds, 3);
}

TEST(BuiltOnce, RacingFirstUsesBuildOnce) {
  std::atomic<int> builds{0};
  BuiltOnce<int> slot([&]() -> std::expected<std::shared_ptr<int>, std::string> {
    ++builds;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_shared<int>(7);
  });
  std::vector<std::thread> threads;
  std::vector<int*> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = slot.get()->get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (int* p : got) EXPECT_EQ(p, got[0]);
}

}  // namespace
