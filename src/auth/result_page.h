// The pages served to the browser during a sign-in, and the task that answers the
// browser once the sign-in has an outcome.
#pragma once

#include "auth/loopback.h"
#include "base/clock.h"
#include "base/platform_words.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::auth {

// What the success page shows.
struct PageData {
  std::string dashboard;
  std::optional<std::string> saved_at;  // "9:05 AM"
  std::optional<std::string> first_name;
  bool counting = false;
};

struct ResultPageMessage {
  // The token and the identity are stored; the final message follows soon.
  struct Saved {};
  struct Connected {
    PageData data;
  };
  // The sign-in ended at once: the browser gets the error page.
  struct Ended {};
  std::variant<Saved, Connected, Ended> value;
};

// How long the page waits for the final message after the first `Saved`.
inline constexpr std::chrono::milliseconds kSavedWindow{6000};
// How long a served success page keeps the "vesk://focus" link armed.
inline constexpr std::chrono::seconds kFocusLinkWindow{900};

// When the last success page was served; the link "vesk://focus" honours it once.
struct FocusLinkArmedAt {
  std::mutex lock;
  std::optional<MonoTime> armed_at;
};
extern FocusLinkArmedAt FOCUS_LINK_ARMED_AT;

void arm_focus_link(MonoTime now);
// Takes the armed instant (leaving none); true when less than 900 s have passed since it.
bool take_focus_link(MonoTime now);

// "&", "<", ">" and the double quote; the apostrophe stays.
std::string html_escape(std::string_view text);

std::string build_font_css();  // the two base faces
std::string build_error_page();
std::string build_message_page(std::string_view message);  // not escaped
std::string build_success_page(const PageData& data, const PlatformWords& words = platform_words());

// The whole response: status line, the fixed headers, a blank line, the body.
std::string http_response(int status, std::string_view body);
// Sends `http_response` within the 2 s send budget; errors are ignored.
void write_http_response(int fd, int status, std::string_view body);
// The same, given up at `until` or as soon as `keep_going` says no.
void write_http_response(int fd, int status, std::string_view body, MonoTime until,
                         const std::function<bool()>& keep_going);

// The error page with status 500, then closes; nothing when already closed.
void reply_error_and_close(BrowserConnection& connection);
// The success page (200) for page data, else the error page (500); closes the socket.
void write_result_page(std::optional<PageData> data, BrowserConnection connection);

class ResultPageChannel;

// The sign-in's end of the page channel; releasing it closes the channel.
class PageSender {
 public:
  PageSender() = default;
  explicit PageSender(std::shared_ptr<ResultPageChannel> channel);
  PageSender(PageSender&&) noexcept = default;
  PageSender& operator=(PageSender&& other) noexcept;
  PageSender(const PageSender&) = delete;
  PageSender& operator=(const PageSender&) = delete;
  ~PageSender();

  void close();

 private:
  friend void send_page_message(const PageSender& sender, ResultPageMessage message);
  std::shared_ptr<ResultPageChannel> channel_;
};

// Never blocks; dropped when the page no longer listens.
void send_page_message(const PageSender& sender, ResultPageMessage message);

struct ResultPageRuntime {
  boost::asio::any_io_executor tasks;     // the asynchronous run time
  boost::asio::any_io_executor blocking;  // where the page is written
};

// Starts `await_sign_in_outcome` (nobody waits for it) and returns the sending end.
PageSender spawn_result_page_task(const ResultPageRuntime& runtime, BrowserConnection connection, std::string dashboard,
                                  std::chrono::milliseconds saved_window = kSavedWindow);

// The task body: waits for the outcome, then writes one page on the blocking executor.
boost::asio::awaitable<void> await_sign_in_outcome(std::shared_ptr<ResultPageChannel> channel,
                                                   BrowserConnection connection, std::string dashboard,
                                                   boost::asio::any_io_executor blocking,
                                                   std::chrono::milliseconds saved_window);

}  // namespace vesk::auth
