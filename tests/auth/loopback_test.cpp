#include "auth/loopback.h"
#include "auth/result_page.h"

#include "auth/loopback_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::auth {
namespace {

using namespace std::chrono_literals;
using testing::expected_head;
using testing::LoopbackClient;
using testing::split_answer;

constexpr std::string_view kState = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789._~-XYZ";

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

std::string callback(std::string_view code, std::string_view state = kState) {
  return get("/callback?code=" + std::string(code) + "&state=" + std::string(state));
}

// One listener on its own thread, as the sign-in runs it on the blocking pool.
class Listener {
 public:
  explicit Listener(ListenerLimits limits = {}) : signal_(std::make_shared<SignInSignal>()) {
    auto opened = open_loopback_listener();
    EXPECT_TRUE(opened.has_value()) << opened.error();
    port_ = opened->port;
    started_ = std::chrono::steady_clock::now();
    outcome_ = std::async(std::launch::async,
                          [socket = std::move(opened->socket), port = port_, signal = signal_, limits]() mutable {
                            return run_loopback_server(std::move(socket), port, std::string(kState), signal, limits);
                          });
  }
  ~Listener() {
    if (outcome_.valid()) {
      cancel_sign_in(*signal_);
      outcome_.wait();
    }
  }

  std::uint16_t port() const { return port_; }
  SignInSignal& signal() { return *signal_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // The outcome, or none when the listener is still running after `wait`.
  std::optional<LoopbackOutcome> outcome(std::chrono::milliseconds wait = 10s) {
    if (outcome_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return outcome_.get();
  }

 private:
  std::shared_ptr<SignInSignal> signal_;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::future<LoopbackOutcome> outcome_;
};

std::string exchange(std::uint16_t port, std::string_view request) {
  LoopbackClient client(port);
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(client.send(request));
  auto response = client.read_all();
  EXPECT_TRUE(response.has_value()) << "no answer to " << request;
  return response.value_or("");
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST(LoopbackListener, AnswersWrongRequestsAndKeepsWaitingForTheCallback) {
  struct Case {
    std::string name;
    std::string request;
    std::string status;  // empty: closed without an answer
    std::string body_has;
  };
  const std::string kErrorText = "This sign-in could not be checked";
  const std::vector<Case> cases = {
      {"wrong state", callback("c1", "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789._~-XYQ"), "HTTP/1.1 400 Bad Request",
       kErrorText},
      {"state one short", callback("c1", kState.substr(0, 42)), "HTTP/1.1 400 Bad Request", kErrorText},
      {"state one long", callback("c1", std::string(kState) + "A"), "HTTP/1.1 400 Bad Request", kErrorText},
      {"no state", get("/callback?code=c1"), "HTTP/1.1 400 Bad Request", kErrorText},
      {"empty code", callback(""), "HTTP/1.1 400 Bad Request", kErrorText},
      {"no code", get("/callback?state=" + std::string(kState)), "HTTP/1.1 400 Bad Request", kErrorText},
      {"POST", "POST /callback?code=c1&state=" + std::string(kState) + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "<p>Method not allowed.</p>"},
      {"lower-case method", "get /callback?code=c1&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "<p>Method not allowed.</p>"},
      {"empty request", "\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "<p>Method not allowed.</p>"},
      {"icon", get("/favicon.ico"), "HTTP/1.1 404 Not Found", "<p>Not found.</p>"},
      {"escaped path", get("/%63allback?code=c1&state=" + std::string(kState)), "HTTP/1.1 404 Not Found",
       "<p>Not found.</p>"},
      {"trailing slash", get("/callback/?code=c1&state=" + std::string(kState)), "HTTP/1.1 404 Not Found",
       "<p>Not found.</p>"},
      {"no target", "GET\r\n\r\n", "HTTP/1.1 404 Not Found", "<p>Not found.</p>"},
      {"bad port in target", get(":99x/callback?code=c1&state=" + std::string(kState)), "HTTP/1.1 404 Not Found",
       "<p>Not found.</p>"},
      {"invalid UTF-8", "GET /callback?code=c1&state=" + std::string(kState) + " HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", "",
       ""},
  };
  Listener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response = exchange(listener.port(), c.request);
    if (c.status.empty()) {
      EXPECT_EQ(response, "");
      continue;
    }
    EXPECT_EQ(status_line(response), c.status);
    EXPECT_NE(response.find(c.body_has), std::string::npos);
  }
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(callback("the-code")));
  auto outcome = listener.outcome();
  ASSERT_TRUE(outcome.has_value());
  auto* got = std::get_if<LoopbackOutcome::Callback>(&outcome->value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->code, "the-code");
}

TEST(LoopbackListener, SendsTheExactHeadsOfItsAnswers) {
  Listener listener;
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {callback("c", "wrong"), "HTTP/1.1 400 Bad Request", build_error_page()},
      {get("/x"), "HTTP/1.1 404 Not Found", build_message_page("Not found.")},
      {"PUT /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", build_message_page("Method not allowed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    auto answer = split_answer(exchange(listener.port(), c.request));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->head, expected_head(c.status_line, c.body.size()));
    EXPECT_EQ(answer->body, c.body);
  }
}

TEST(LoopbackListener, ReadsAHeadSplitOverSeveralSends) {
  Listener listener;
  LoopbackClient browser(listener.port());
  const std::string request = callback("split%20code+x");
  for (std::size_t at = 0; at < request.size(); at += 7) {
    ASSERT_TRUE(browser.send(request.substr(at, 7)));
    std::this_thread::sleep_for(5ms);
  }
  auto outcome = listener.outcome();
  ASSERT_TRUE(outcome.has_value());
  auto* got = std::get_if<LoopbackOutcome::Callback>(&outcome->value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->code, "split code x");
}

TEST(LoopbackListener, StopsReadingAnEndlessHeadAndStillAnswers) {
  // A long budget: the answer can only come from the size limit.
  Listener listener({.lifetime = 900s, .head_timeout = 60s, .send_timeout = 2s});
  LoopbackClient client(listener.port());
  std::string request = "GET /somewhere HTTP/1.1\r\nX-Pad: ";
  request.resize(20 * 1024, 'a');
  ASSERT_TRUE(client.send(request));
  auto response = client.read_all(20s);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(status_line(*response), "HTTP/1.1 404 Not Found");
  // And the listener goes on.
  EXPECT_EQ(status_line(exchange(listener.port(), get("/y"))), "HTTP/1.1 404 Not Found");
}

TEST(LoopbackListener, ADrippingClientGetsOneBudgetForItsWholeHead) {
  Listener listener({.lifetime = 900s, .head_timeout = 1s, .send_timeout = 2s});
  LoopbackClient client(listener.port());
  const auto start = std::chrono::steady_clock::now();
  const std::string request = get("/callback?code=c&state=" + std::string(kState));
  bool answered = false;
  // One byte every 200 ms: each receive is quick, the whole head would take ~20 s.
  for (char c : request) {
    if (!client.send(std::string_view(&c, 1))) break;
    if (client.readable(200ms)) {
      answered = true;
      break;
    }
  }
  ASSERT_TRUE(answered);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // What arrived so far is a request line without its end: a path that is not the callback.
  auto response = client.read_all();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(status_line(*response), "HTTP/1.1 404 Not Found");
  // The sign-in still goes through afterwards.
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(callback("after")));
  auto outcome = listener.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::Callback>(outcome->value));
}

TEST(LoopbackListener, CancelEndsTheWaitWithinASecond) {
  Listener listener;
  std::this_thread::sleep_for(100ms);
  cancel_sign_in(listener.signal());
  auto outcome = listener.outcome(1s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::Cancelled>(outcome->value));
  EXPECT_FALSE(LoopbackClient().connect(listener.port())) << "the port is released";
}

TEST(LoopbackListener, CancelTakesEffectWhileAClientHoldsTheConnection) {
  Listener listener({.lifetime = 900s, .head_timeout = 60s, .send_timeout = 2s});
  LoopbackClient client(listener.port());
  ASSERT_TRUE(client.send("GET /callb"));
  std::this_thread::sleep_for(200ms);
  cancel_sign_in(listener.signal());
  auto outcome = listener.outcome(1s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::Cancelled>(outcome->value));
  EXPECT_EQ(client.read_all(), "") << "closed without an answer";
}

TEST(LoopbackListener, TimesOutWithoutACallback) {
  Listener listener({.lifetime = 300ms, .head_timeout = 2s, .send_timeout = 2s});
  auto outcome = listener.outcome(1300ms);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::TimedOut>(outcome->value));
  EXPECT_GE(std::chrono::steady_clock::now() - listener.started(), 300ms);
}

TEST(LoopbackListener, ASlowClientCannotHoldTheListenerPastItsLifetime) {
  Listener listener({.lifetime = 500ms, .head_timeout = 60s, .send_timeout = 2s});
  LoopbackClient slow(listener.port());
  ASSERT_TRUE(slow.send("GET /cal"));
  auto outcome = listener.outcome(1500ms);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::TimedOut>(outcome->value));
  EXPECT_EQ(slow.read_all().value_or("x"), "") << "closed without an answer";
  EXPECT_FALSE(LoopbackClient().connect(listener.port())) << "a late callback finds no listener";
}

TEST(LoopbackListener, IdleConnectionsDoNotHoldUpTheCallback) {
  Listener listener;
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>(listener.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // One of them has sent half a head and stalls.
  ASSERT_TRUE(idle[7]->send("GET /callback?code=x"));
  const auto start = std::chrono::steady_clock::now();
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(callback("real")));
  auto outcome = listener.outcome(30s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.has_value());
  auto* got = std::get_if<LoopbackOutcome::Callback>(&outcome->value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->code, "real");
  std::printf("callback answered after %.1f ms with 200 idle connections open\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_LT(took, 1s);
}

TEST(LoopbackListener, EachConnectionHasItsOwnHeadBudget) {
  Listener listener({.lifetime = 900s, .head_timeout = 1s, .send_timeout = 2s});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<LoopbackClient>(listener.port()));
  // All of them run out together, not one after the other (that would take 20 s).
  for (auto& c : idle) {
    auto response = c->read_all(20s);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(status_line(*response), "HTTP/1.1 405 Method Not Allowed");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(LoopbackListener, EndsAfterTheCallbackAndKeepsTheBrowserConnectionOpen) {
  Listener listener;
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(get("/callback?code=first&state=" + std::string(kState) + "&code=a%2Fb+c&other=1")));
  auto outcome = listener.outcome();
  ASSERT_TRUE(outcome.has_value());
  auto* got = std::get_if<LoopbackOutcome::Callback>(&outcome->value);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->code, "a/b c");
  {
    std::lock_guard guard(listener.signal().lock);
    EXPECT_TRUE(listener.signal().finished);
  }
  EXPECT_FALSE(LoopbackClient().connect(listener.port())) << "no second accept";
  ASSERT_TRUE(got->connection.is_open());
  EXPECT_TRUE(::fcntl(got->connection.fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(browser.readable(100ms)) << "no answer before the result page";
  write_result_page(PageData{"https://example.test/dashboard", std::nullopt, std::nullopt, false},
                    std::move(got->connection));
  auto response = browser.read_all();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");
}

TEST(LoopbackListener, AnUnansweredBrowserConnectionGetsTheErrorPage) {
  Listener listener;
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(callback("c")));
  {
    auto outcome = listener.outcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<LoopbackOutcome::Callback>(outcome->value));
  }  // dropped here
  auto answer = split_answer(browser.read_all().value_or(""));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head, expected_head("HTTP/1.1 500 Internal Server Error", answer->body.size()));
  EXPECT_EQ(answer->body, build_error_page());
}

TEST(LoopbackListener, ABrowserThatResetsItsConnectionDoesNotEndTheProcess) {
  Listener listener;
  for (int i = 0; i < 3; ++i) {
    // A head without its end, then a reset: the listener's receive meets the reset and
    // its answer goes to a dead socket.
    LoopbackClient gone(listener.port());
    ASSERT_TRUE(gone.send("GET /somewhere HTTP/1.1\r\n"));
    std::this_thread::sleep_for(50ms);
    gone.reset();
  }
  std::this_thread::sleep_for(100ms);
  LoopbackClient browser(listener.port());
  ASSERT_TRUE(browser.send(callback("ok")));
  auto outcome = listener.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopbackOutcome::Callback>(outcome->value));
}

TEST(LoopbackListener, OpensAPrivateCloseOnExecSocket) {
  auto opened = open_loopback_listener();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_NE(opened->port, 0);
  EXPECT_TRUE(::fcntl(opened->socket.get(), F_GETFD) & FD_CLOEXEC);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(opened->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(RequestTarget, DecodesTheQueryAsAFormAndKeepsThePathEncoded) {
  struct Case {
    std::string target;
    std::optional<std::string> path;  // none: does not parse
    std::optional<std::string> code;
    std::optional<std::string> state;
  };
  const Case cases[] = {
      {"/callback?code=a%20b+c&state=s", "/callback", "a b c", "s"},
      {"/callback?code=1&code=2", "/callback", "2", std::nullopt},
      {"/callback?&&code=1&&state=&", "/callback", "1", ""},
      {"/callback?code", "/callback", "", std::nullopt},
      {"/callback?%63ode=z&st%61te=y", "/callback", "z", "y"},
      {"/callback?code=%FF%41", "/callback",
       "\xEF\xBF\xBD"
       "A",
       std::nullopt},
      {"/callback?code=100%&state=a|b{c}", "/callback", "100%", "a|b{c}"},
      {"/callback?code=x=y", "/callback", "x=y", std::nullopt},
      {"/callback#code=1", "/callback", std::nullopt, std::nullopt},
      {"/a/../callback?code=1", "/callback", "1", std::nullopt},
      {"/./callback", "/callback", std::nullopt, std::nullopt},
      {"/%2e%2E/callback", "/callback", std::nullopt, std::nullopt},
      {"\\callback", "/callback", std::nullopt, std::nullopt},
      {"/%63allback", "/%63allback", std::nullopt, std::nullopt},
      {"/callback%3Fcode=1", "/callback%3Fcode=1", std::nullopt, std::nullopt},
      {"", "/", std::nullopt, std::nullopt},
      {":8080/callback?code=p", "/callback", "p", std::nullopt},
      {":70000/callback", std::nullopt, std::nullopt, std::nullopt},
      {":x/callback", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto request = parse_request_target(c.target);
    ASSERT_EQ(request.has_value(), c.path.has_value());
    if (!request) continue;
    EXPECT_EQ(request->path, *c.path);
    EXPECT_EQ(request->code, c.code);
    EXPECT_EQ(request->state, c.state);
  }
}

}  // namespace
}  // namespace vesk::auth
