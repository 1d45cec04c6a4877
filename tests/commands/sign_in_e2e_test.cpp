// The whole browser sign-in with a real headless Chromium as the browser, the loopback
// fake service as the service and the session's Secret Service as the token store. Runs
// under scripts/with-test-session; skipped without a Secret Service or without chromium.
//
// The screenshots stay in $VESK_TEST_OUTPUT_DIR, else in "signin-e2e" under the working
// folder.
#include "commands_fixture.h"

#include "auth/result_page.h"
#include "auth/token_store.h"
#include "base/platform_words.h"
#include "commands/auth_commands.h"
#include "platform/secret_store.h"
#include "sync/member_sign_out.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>

extern char** environ;

namespace vesk::commandtest {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

fs::path output_dir() {
  const char* set = std::getenv("VESK_TEST_OUTPUT_DIR");
  fs::path dir = set && *set ? fs::path(set) : fs::current_path() / "signin-e2e";
  fs::create_directories(dir);
  return dir;
}

// One headless Chromium that loads a URL, follows its redirects, saves a screenshot of
// what it rendered and exits.
class Chromium {
 public:
  ~Chromium() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }

  bool start(const std::string& url, const fs::path& screenshot, const fs::path& profile) {
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--no-proxy-server",
                                     "--user-data-dir=" + profile.string(),
                                     "--screenshot=" + screenshot.string(),
                                     "--window-size=800,700",
                                     url};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string log = screenshot.string() + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int rc = posix_spawn(&pid_, kChromium, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  // True when the browser exited within `limit`.
  bool wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
};

struct Png {
  std::size_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<Png> read_png(const fs::path& path) {
  auto data = read_file(path);
  if (!data || data->size() < 24 || data->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data->compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*data)[at + i]);
    return v;
  };
  return Png{data->size(), be32(16), be32(20)};
}

class SignInEndToEnd : public CommandsFrame {
 protected:
  void SetUp() override {
    CommandsFrame::SetUp();
    auto probe = auth::keychain_read_token(platform::system_secret_store(), "vesk-probe-" + std::to_string(::getpid()));
    if (!probe && probe.error().rfind("keyring unavailable: ", 0) == 0)
      GTEST_SKIP() << "no Secret Service on the session bus (" << probe.error()
                   << "); run under scripts/with-test-session";
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "no " << kChromium << " (Debian package chromium)";
    member = "e2e-member-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    e = make_engine(&platform::system_secret_store());
    ASSERT_TRUE(e);
    serve_status();
  }
  void TearDown() override {
    if (!member.empty()) (void)auth::keychain_remove_token(platform::system_secret_store(), member);
    CommandsFrame::TearDown();
  }

  // The browser for `name`: the service's sign-in page redirects it to the listener's
  // callback with `state` (empty: the right one), or shows a page when `redirect` is off.
  commands::SignInOptions chromium_options(const std::string& name, bool redirect = true,
                                           const std::string& state = {}) {
    screenshot = output_dir() / (name + ".png");
    fs::remove(screenshot);
    commands::SignInOptions o = options();
    o.open_browser = [this, redirect, state](const std::string& url) -> std::expected<void, std::string> {
      opened_url = url;
      const std::string port = query_value(url, "port");
      const std::string sent_state = state.empty() ? query_value(url, "state") : state;
      if (redirect) {
        service.on(
            "GET", "/desktop-auth",
            test::FakeReply{.status = 302,
                            .headers = {{"Location", "http://127.0.0.1:" + port +
                                                         "/callback?code=e2e-one-time-code&state=" + sent_state}}});
      } else {
        service.on("GET", "/desktop-auth",
                   test::FakeReply{.status = 200,
                                   .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                   .body = "<!doctype html><title>Vesk</title><h1>Sign in to Vesk</h1>"});
      }
      if (!browser_.start(url, screenshot, root_ / "chromium-profile"))
        return std::unexpected(std::string("could not open the browser"));
      return {};
    };
    return o;
  }

  // The browser has rendered its page and exited; the screenshot is a real PNG.
  void expect_screenshot() {
    ASSERT_TRUE(browser_.wait(120s)) << "chromium did not finish";
    auto png = read_png(screenshot);
    ASSERT_TRUE(png) << screenshot << " is not a PNG";
    EXPECT_EQ(png->width, 800u);
    EXPECT_EQ(png->height, 700u);
    EXPECT_GT(png->bytes, 5000u) << "an almost blank page";
    std::cout << "screenshot: " << screenshot.string() << std::endl;
  }

  void expect_refused_cleanly() {
    EXPECT_FALSE(guard.is_held());
    EXPECT_FALSE(commands::auth_waiting(last_url));
    EXPECT_FALSE(exists("identity.json"));
    auto token = auth::keychain_read_token(platform::system_secret_store(), member);
    ASSERT_TRUE(token) << token.error();
    EXPECT_FALSE(*token);
    EXPECT_TRUE(app->payloads_of("auth-changed").empty());
    EXPECT_FALSE(e->session_live.load());
  }

  std::string member;
  std::shared_ptr<engine::Engine> e;
  fs::path screenshot;
  std::string opened_url;

 protected:
  Chromium browser_;
};

TEST_F(SignInEndToEnd, ABrowserSignInEndsOnTheSuccessPageWithEverythingStored) {
  service.on("POST", kExchange, exchange_reply(member, "o-3", "e2e-token-value"));
  auto reply = await(commands::auth_connect(app, guard, last_url, e, chromium_options("success")), 180s);
  ASSERT_TRUE(reply) << reply.error();
  expect_screenshot();

  EXPECT_EQ(*reply, R"({"state":"connected","memberId":")" + member +
                        R"(","orgId":"o-3","memberName":"Ada Lovelace","orgName":"Analytical Engines Ltd",)"
                        R"("consentVersion":"3.1","timezone":"Europe/Berlin"})");
  // The browser went through the service's page to the listener.
  auto pages = service.requests("GET", "/desktop-auth");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ("/desktop-auth?" + pages[0].query, opened_url.substr(service.url().size()));
  auto exchanges = service.requests("POST", kExchange);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(exchanges[0].body)["code"], "e2e-one-time-code");

  auto token = auth::keychain_read_token(platform::system_secret_store(), member);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "e2e-token-value");
  EXPECT_EQ(read("identity.json"), R"({"member_id":")" + member + R"(","org_id":"o-3"})");
  EXPECT_TRUE(e->session_live.load());
  EXPECT_EQ(sync::read_member_id(*e), member);
  EXPECT_FALSE(service.requests("GET", "/api/v1/status").empty());
  EXPECT_EQ(app->payloads_of("auth-changed"), std::vector<std::string>{*reply});
  EXPECT_EQ(read("welcome-done"), "1");
  EXPECT_FALSE(guard.is_held());
  EXPECT_FALSE(commands::auth_waiting(last_url));
}

// The page a counting member comes back to, in the words of each kind of desktop, as the
// browser draws it.
TEST_F(SignInEndToEnd, TheCountingPageNamesThisComputerAndWhereVeskSits) {
  for (const char* desktop : {"GNOME", "KDE"}) {
    const fs::path page = root_ / (std::string("counting-") + desktop + ".html");
    std::ofstream(page) << auth::build_success_page({"https://app.example.test/dashboard", "9:05 AM", "Ada", true},
                                                    platform_words_for(desktop));
    screenshot = output_dir() / (std::string("success-counting-") + desktop + ".png");
    fs::remove(screenshot);
    ASSERT_TRUE(browser_.start("file://" + page.string(), screenshot, root_ / "chromium-profile"));
    expect_screenshot();
  }
}

TEST_F(SignInEndToEnd, AWrongStateIsRefusedAndTheSignInTimesOut) {
  // Room for a browser on a busy machine: the wrong callback must reach the listener well
  // within its lifetime, or the check below would test nothing.
  constexpr auto kLifetime = 45s;
  auto o = chromium_options("wrong-state", true, std::string(43, 'x'));
  o.limits.lifetime = kLifetime;
  const auto started = std::chrono::steady_clock::now();
  auto running = start(commands::auth_connect(app, guard, last_url, e, std::move(o)));
  ASSERT_TRUE(eventually([&] { return commands::auth_waiting(last_url); }, 60s));
  // The browser exits once it has rendered the listener's answer to the wrong callback.
  expect_screenshot();
  ASSERT_LT(std::chrono::steady_clock::now() - started, kLifetime) << "the browser took longer than the listener lives";
  EXPECT_EQ(service.requests("GET", "/desktop-auth").size(), 1u);
  EXPECT_TRUE(commands::auth_waiting(last_url)) << "the wrong callback ended the sign-in";
  auto reply = finish(std::move(running), 120s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "timed out waiting for the browser confirmation");
  EXPECT_TRUE(service.requests("POST", kExchange).empty());
  expect_refused_cleanly();
}

TEST_F(SignInEndToEnd, ACancelWhileTheBrowserShowsTheSignInPage) {
  auto running = start(commands::auth_connect(app, guard, last_url, e, chromium_options("cancel", false)));
  ASSERT_TRUE(eventually([&] { return commands::auth_waiting(last_url); }, 60s));
  expect_screenshot();
  ASSERT_EQ(service.requests("GET", "/desktop-auth").size(), 1u);
  ASSERT_TRUE(commands::auth_waiting(last_url));
  commands::auth_cancel(last_url);
  auto reply = finish(std::move(running), 30s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "sign-in cancelled");
  expect_refused_cleanly();
}

TEST_F(SignInEndToEnd, AnExchangeRefusedWith401ShowsTheErrorPage) {
  service.on("POST", kExchange, test::json_reply(R"({"error":"This code has expired"})", 401));
  auto reply = await(commands::auth_connect(app, guard, last_url, e, chromium_options("refused")), 180s);
  expect_screenshot();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "This code has expired. Try connecting again.");
  EXPECT_EQ(count_logged("sign-in: This code has expired. Try connecting again."), 1u);
  expect_refused_cleanly();
}

}  // namespace
}  // namespace vesk::commandtest
