#include "auth/result_page.h"
#include "auth/page_assets.h"
#include "auth/pkce.h"

#include "auth/loopback_client.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>

namespace vesk::auth {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::expected_head;
using testing::LoopbackClient;
using testing::split_answer;

constexpr std::string_view kDashboard = "https://app.example.test/dashboard";

// A browser connected to a socket of ours, as after a valid callback.
struct BrowserPair {
  BrowserPair() {
    auto opened = open_loopback_listener();
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(browser.connect(opened->port));
    connection = BrowserConnection(UniqueFd(::accept4(opened->socket.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  }
  LoopbackClient browser;
  BrowserConnection connection;
};

// The asynchronous run time and its blocking pool, as the app runs them.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Runtime() {
    work_.reset();
    thread_.join();
    pool_.join();
  }
  ResultPageRuntime handles() { return {io_.get_executor(), pool_.get_executor()}; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_{2};
  std::thread thread_;
};

struct Served {
  int status = 0;
  std::string head;
  std::string body;
};

Served read_page(LoopbackClient& browser) {
  auto response = browser.read_all(20s);
  EXPECT_TRUE(response.has_value()) << "the page never came";
  auto answer = split_answer(response.value_or(""));
  EXPECT_TRUE(answer.has_value());
  if (!answer) return {};
  return {std::stoi(answer->head.substr(9, 3)), answer->head, answer->body};
}

PageData page(std::optional<std::string> first_name, bool counting,
              std::optional<std::string> saved_at = std::nullopt) {
  return {"https://app.example.test/dashboard?from=desktop", std::move(saved_at), std::move(first_name), counting};
}

class ResultPageTask : public ::testing::Test {
 protected:
  void SetUp() override { take_focus_link(system_clock().mono_now()); }

  PageSender start(std::chrono::milliseconds window = kSavedWindow) {
    return spawn_result_page_task(runtime.handles(), std::move(pair.connection), std::string(kDashboard), window);
  }

  bool focus_link_armed() {
    std::lock_guard guard(FOCUS_LINK_ARMED_AT.lock);
    return FOCUS_LINK_ARMED_AT.armed_at.has_value();
  }

  BrowserPair pair;
  Runtime runtime;
};

TEST_F(ResultPageTask, SavedThenConnectedShowsThePageData) {
  PageSender sender = start();
  send_page_message(sender, {ResultPageMessage::Saved{}});
  send_page_message(sender, {ResultPageMessage::Connected{page("Ada", true, "9:05 AM")}});
  Served served = read_page(pair.browser);
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("<h1>You\u2019re connected, Ada</h1>"), std::string::npos);
  EXPECT_NE(served.body.find("<div class=\"row\"><span class=\"dot live\"></span>Counting on your "
                             "<span>computer</span><small>Saved 9:05 AM</small></div>"),
            std::string::npos);
  EXPECT_NE(served.body.find("href=\"https://app.example.test/dashboard?from=desktop\""), std::string::npos);
  EXPECT_TRUE(focus_link_armed());
}

TEST_F(ResultPageTask, SavedThenSilenceShowsTheConnectedPageAfterTheWindow) {
  PageSender sender = start(300ms);
  send_page_message(sender, {ResultPageMessage::Saved{}});
  EXPECT_FALSE(pair.browser.readable(100ms)) << "waits for the final message";
  Served served = read_page(pair.browser);
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("<h1>You\u2019re connected</h1>"), std::string::npos);
  EXPECT_NE(served.body.find("<span class=\"dot\"></span><span>Not counting yet</span>"), std::string::npos);
  EXPECT_NE(served.body.find(std::string("href=\"") + std::string(kDashboard) + "\""), std::string::npos);
  EXPECT_TRUE(focus_link_armed());
}

TEST_F(ResultPageTask, SavedThenAClosedChannelShowsTheConnectedPage) {
  PageSender sender = start();
  send_page_message(sender, {ResultPageMessage::Saved{}});
  sender = PageSender();
  Served served = read_page(pair.browser);
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("Not counting yet"), std::string::npos);
}

TEST_F(ResultPageTask, ConnectedAloneIsEnough) {
  PageSender sender = start();
  send_page_message(sender, {ResultPageMessage::Connected{page("Grace", false)}});
  Served served = read_page(pair.browser);
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("You\u2019re connected, Grace"), std::string::npos);
}

TEST_F(ResultPageTask, EndedOrNoOutcomeGivesTheErrorPageAndLeavesTheLinkUnarmed) {
  struct Case {
    std::string name;
    std::vector<ResultPageMessage> messages;
  };
  const Case cases[] = {
      {"saved then ended", {{ResultPageMessage::Saved{}}, {ResultPageMessage::Ended{}}}},
      {"ended", {{ResultPageMessage::Ended{}}}},
      {"channel closed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserPair fresh;
    PageSender sender = spawn_result_page_task(runtime.handles(), std::move(fresh.connection), std::string(kDashboard));
    for (const auto& message : c.messages) send_page_message(sender, message);
    sender = PageSender();
    Served served = read_page(fresh.browser);
    EXPECT_EQ(served.head, expected_head("HTTP/1.1 500 Internal Server Error", served.body.size()));
    EXPECT_EQ(served.body, build_error_page());
    EXPECT_FALSE(focus_link_armed());
  }
}

TEST_F(ResultPageTask, ADroppedTaskStillAnswersTheBrowser) {
  {
    asio::io_context never_run;
    asio::thread_pool pool(1);
    PageSender sender = spawn_result_page_task({never_run.get_executor(), pool.get_executor()},
                                               std::move(pair.connection), std::string(kDashboard));
    send_page_message(sender, {ResultPageMessage::Saved{}});
  }  // the run time ends with the task still waiting
  Served served = read_page(pair.browser);
  EXPECT_EQ(served.status, 500);
}

TEST(SuccessPage, EscapesWhatTheServiceSent) {
  PageData data{"https://app.example.test/dashboard?a=1&b=\"2\"", "<b>12:00 PM</b>", "  <i>Bo&b's\u2003", true};
  std::string body = build_success_page(data);
  EXPECT_NE(body.find("<h1>You\u2019re connected, &lt;i&gt;Bo&amp;b's</h1>"), std::string::npos);
  EXPECT_NE(body.find("<small>Saved &lt;b&gt;12:00 PM&lt;/b&gt;</small>"), std::string::npos);
  EXPECT_NE(body.find("href=\"https://app.example.test/dashboard?a=1&amp;b=&quot;2&quot;\""), std::string::npos);
  EXPECT_EQ(body.find("<i>Bo"), std::string::npos);
}

TEST(SuccessPage, HeadingAndStatusRow) {
  struct Case {
    PageData data;
    std::string heading;
    std::string row;
  };
  const Case cases[] = {
      {page(std::nullopt, false), "<h1>You\u2019re connected</h1>",
       "<span class=\"dot\"></span><span>Not counting yet</span>"},
      {page(" \t\u3000\n", false), "<h1>You\u2019re connected</h1>",
       "<span class=\"dot\"></span><span>Not counting yet</span>"},
      {page(" Ada ", true), "<h1>You\u2019re connected, Ada</h1>",
       "<span class=\"dot live\"></span>Counting on your <span>computer</span></div>"},
      {page("Zo\u00eb", true, "1:07 AM"), "<h1>You\u2019re connected, Zo\u00eb</h1>",
       "<span class=\"dot live\"></span>Counting on your <span>computer</span><small>Saved 1:07 "
       "AM</small></div>"},
  };
  for (const Case& c : cases) {
    std::string body = build_success_page(c.data);
    SCOPED_TRACE(c.heading);
    EXPECT_NE(body.find(c.heading), std::string::npos);
    EXPECT_NE(body.find(c.row), std::string::npos);
  }
}

TEST(Pages, CarryTheirFontsAndLogo) {
  auto face = [](std::string_view family, int weight, std::span<const std::uint8_t> bytes) {
    // The whole rule, so that any declaration slipped in between shows up.
    return "@font-face{font-family:" + std::string(family) + ";font-weight:" + std::to_string(weight) +
           ";font-display:block;src:url(data:font/woff2;base64," +
           encode_base64(Base64Encoding::StandardPadded, bytes) + ") format(\"woff2\")}";
  };
  const std::string sans = face("\"DM Sans\"", 400, assets::font_text_regular());
  const std::string serif = face("Newsreader", 400, assets::font_heading());
  const std::string sans_bold = face("\"DM Sans\"", 600, assets::font_text_semibold());
  const std::string wordmark = face("Syne", 600, assets::font_wordmark());
  // The faces themselves, known by their sizes: DM Sans 400, Newsreader 400, DM Sans 600, Syne 600.
  const std::pair<std::span<const std::uint8_t>, std::size_t> fonts[] = {{assets::font_text_regular(), 14200},
                                                                         {assets::font_heading(), 22480},
                                                                         {assets::font_text_semibold(), 14144},
                                                                         {assets::font_wordmark(), 14340}};
  for (const auto& [font, size] : fonts) {
    ASSERT_GT(font.size(), 4u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(font.data()), 4), "wOF2");
    EXPECT_EQ(font.size(), size);
  }

  std::string success = build_success_page(page("Ada", true));
  for (const auto& f : {sans, serif, sans_bold, wordmark}) EXPECT_NE(success.find(f), std::string::npos);
  EXPECT_EQ(success.find(std::string(assets::logo_svg())), std::string::npos);
  EXPECT_NE(success.find("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\""), std::string::npos);

  std::string error = build_error_page();
  EXPECT_NE(error.find(sans), std::string::npos);
  EXPECT_NE(error.find(serif), std::string::npos);
  EXPECT_EQ(error.find(sans_bold), std::string::npos);
  EXPECT_NE(error.find(std::string(assets::logo_svg())), std::string::npos);

  std::string message = build_message_page("Not found.");
  EXPECT_EQ(message.find("@font-face"), std::string::npos);
  EXPECT_EQ(message.find("<svg"), std::string::npos);
  EXPECT_NE(message.find("<title>Vesk</title><style>"), std::string::npos);
  EXPECT_NE(message.find("<main class=\"col\"><p>Not found.</p></main>"), std::string::npos);
}

TEST(HttpResponse, CountsTheBodyInBytes) {
  // Six ASCII bytes and two typographic apostrophes of three bytes each.
  const std::string body = "You\u2019re \u2019";
  EXPECT_EQ(http_response(200, body), expected_head("HTTP/1.1 200 OK", 12) + body);
  EXPECT_EQ(http_response(500, "x"), expected_head("HTTP/1.1 500 Internal Server Error", 1) + "x");
  EXPECT_EQ(http_response(503, ""), expected_head("HTTP/1.1 503 Internal Server Error", 0));
}

TEST(HttpResponse, TheSuccessPageGoesOutWhole) {
  BrowserPair pair;
  write_result_page(page("Ada", true, "9:05 AM"), std::move(pair.connection));
  Served served = read_page(pair.browser);
  const std::string body = build_success_page(page("Ada", true, "9:05 AM"));
  EXPECT_EQ(served.head, expected_head("HTTP/1.1 200 OK", body.size()));
  EXPECT_EQ(served.body, body);
}

TEST(HtmlEscape, FourCharactersInOrder) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape(""), "");
}

TEST(FocusLink, OneServedPageArmsTheLinkOnce) {
  const MonoTime served = system_clock().mono_now();
  arm_focus_link(served);
  EXPECT_TRUE(take_focus_link(served + 899s));
  EXPECT_FALSE(take_focus_link(served + 899s)) << "taken";
  arm_focus_link(served);
  EXPECT_FALSE(take_focus_link(served + 900s)) << "too late";
  EXPECT_FALSE(take_focus_link(served + 1s)) << "the late take still disarmed it";
}

}  // namespace
}  // namespace vesk::auth
