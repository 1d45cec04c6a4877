#include "auth/result_page.h"

#include "auth/page_assets.h"
#include "auth/pkce.h"
#include "base/unicode.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

namespace asio = boost::asio;

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's sized delete and
// warns falsely; Asio frees those frames with the matching call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::auth {

FocusLinkArmedAt FOCUS_LINK_ARMED_AT;

void arm_focus_link(MonoTime now) {
  std::lock_guard guard(FOCUS_LINK_ARMED_AT.lock);
  FOCUS_LINK_ARMED_AT.armed_at = now;
}

bool take_focus_link(MonoTime now) {
  std::optional<MonoTime> armed;
  {
    std::lock_guard guard(FOCUS_LINK_ARMED_AT.lock);
    armed.swap(FOCUS_LINK_ARMED_AT.armed_at);
  }
  return armed && now - *armed < kFocusLinkWindow;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

std::string font_face(std::string_view family, int weight, std::span<const std::uint8_t> bytes) {
  return fmt::format(
      "@font-face{{font-family:{};font-weight:{};font-display:block;"
      "src:url(data:font/woff2;base64,{}) format(\"woff2\")}}",
      family, weight, encode_base64(Base64Encoding::StandardPadded, bytes));
}

// Encoded once: the faces are the bulk of every page. Never destroyed, as the listener's
// thread may still render a page while the exit handlers run.
const std::string& base_faces() {
  static const auto* faces = new std::string(font_face("\"DM Sans\"", 400, assets::font_text_regular()) +
                                             font_face("Newsreader", 400, assets::font_heading()));
  return *faces;
}

const std::string& success_faces() {
  static const auto* faces = new std::string(font_face("\"DM Sans\"", 600, assets::font_text_semibold()) +
                                             font_face("Syne", 600, assets::font_wordmark()));
  return *faces;
}

constexpr std::string_view kHeadMeta =
    R"(<meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">)"
    R"(<meta name="color-scheme" content="light">)";

std::string page_shell(std::string_view styles, std::string_view content) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head>{}<title>Vesk</title><style>{}</style></head>"
      "<body><main class=\"col\">{}</main></body></html>",
      kHeadMeta, styles, content);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

int page_poll_ms(MonoTime until) {
  auto left = until - system_clock().mono_now();
  auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100));
  if (slice <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
}

}  // namespace

std::string build_font_css() { return base_faces(); }

std::string build_error_page() {
  std::string styles = base_faces();
  styles += assets::base_style_sheet();
  std::string content(assets::logo_svg());
  content +=
      "<h1>This sign-in could not be checked</h1>"
      "<p><span class=\"dot\"></span>Go back to Vesk and sign in again.</p>"
      "<p class=\"quiet\">You can close this tab.</p>";
  return page_shell(styles, content);
}

std::string build_message_page(std::string_view message) {
  return page_shell(assets::base_style_sheet(), fmt::format("<p>{}</p>", message));
}

std::string build_success_page(const PageData& data, const PlatformWords& words) {
  std::string name = data.first_name ? trim_unicode(*data.first_name) : std::string();
  std::string heading =
      name.empty() ? std::string("You\u2019re connected") : "You\u2019re connected, " + html_escape(name);
  std::string row;
  if (data.counting) {
    row = "<span class=\"dot live\"></span>Counting on your <span>" + html_escape(words.device) + "</span>";
    if (data.saved_at) row += "<small>Saved " + html_escape(*data.saved_at) + "</small>";
  } else {
    row = "<span class=\"dot\"></span><span>Not counting yet</span>";
  }
  std::string logo(assets::logo_svg());
  if (auto at = logo.find(assets::kLogoSizeAttributes); at != std::string::npos)
    logo.erase(at, assets::kLogoSizeAttributes.size());

  std::string page;
  page.reserve(base_faces().size() + success_faces().size() + 8192);
  page += "<!doctype html><html lang=\"en\"><head>";
  page += kHeadMeta;
  page += "<title>You\u2019re connected</title><style>";
  page += base_faces();
  page += success_faces();
  page += assets::success_style_sheet();
  page += "</style></head><body><header><span class=\"lockup\" aria-label=\"vesk\">";
  page += logo;
  page += "<span>vesk</span></span></header><main><div class=\"col\"><h1>";
  page += heading;
  page += "</h1><p class=\"sub\">Go back to Vesk. It\u2019s in ";
  page += html_escape(place_on_screen(words));
  page += words.corner.empty() ? "." : " of your screen.";
  page += "</p><div class=\"app\" role=\"group\" aria-label=\"Vesk ";
  page += html_escape(words.device);
  page +=
      " app\">"
      "<div class=\"bar\"><i></i><i></i><i></i><span>Vesk</span></div><div class=\"row\">";
  page += row;
  page +=
      "</div></div><div class=\"acts\"><a class=\"btn\" href=\"vesk://focus\">Back to Vesk</a>"
      "</div><p class=\"more\">You can close this tab.<br><a href=\"";
  page += html_escape(data.dashboard);
  page += "\">Open my dashboard</a></p></div></main></body></html>";
  return page;
}

std::string http_response(int status, std::string_view body) {
  std::string response = fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; font-src data:; "
      "img-src data:\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n",
      status, reason_phrase(status), body.size());
  response += body;
  return response;
}

void write_http_response(int fd, int status, std::string_view body, MonoTime until,
                         const std::function<bool()>& keep_going) {
  const std::string response = http_response(status, body);
  std::size_t sent = 0;
  while (sent < response.size()) {
    if (keep_going && !keep_going()) return;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, page_poll_ms(until));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      if (system_clock().mono_now() >= until) return;
      continue;
    }
    std::size_t n = std::min<std::size_t>(response.size() - sent, INT_MAX);
    // MSG_NOSIGNAL: a browser that went away must not end the process with SIGPIPE.
    ssize_t written = ::send(fd, response.data() + sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    if (written == 0) return;
    sent += static_cast<std::size_t>(written);
  }
}

void write_http_response(int fd, int status, std::string_view body) {
  write_http_response(fd, status, body, system_clock().mono_now() + std::chrono::seconds(2), {});
}

void reply_error_and_close(BrowserConnection& connection) {
  if (!connection.is_open()) return;
  write_http_response(connection.fd(), 500, build_error_page());
  connection.close();
}

void write_result_page(std::optional<PageData> data, BrowserConnection connection) {
  if (!data) {
    reply_error_and_close(connection);
    return;
  }
  if (!connection.is_open()) return;
  write_http_response(connection.fd(), 200, build_success_page(*data));
  connection.close();
}

// An unbounded channel with one sender and one receiver. The receiver waits on a timer of
// its strand; the sender wakes it by cancelling that timer on the same strand, so a wake
// can never fall between the receiver's check and its wait.
class ResultPageChannel : public std::enable_shared_from_this<ResultPageChannel> {
 public:
  enum class Got { Message, Closed, Deadline };

  explicit ResultPageChannel(asio::any_io_executor strand) : timer_(std::move(strand)) {}

  void push(ResultPageMessage message) {
    std::lock_guard guard(lock_);
    if (receiver_closed_ || sender_closed_) return;
    queue_.push_back(std::move(message));
    wake_locked();
  }

  void close_sender() {
    std::lock_guard guard(lock_);
    sender_closed_ = true;
    wake_locked();
  }

  void close_receiver() {
    std::lock_guard guard(lock_);
    receiver_closed_ = true;
    queue_.clear();
  }

  // Must run on the strand.
  asio::awaitable<std::pair<Got, std::optional<ResultPageMessage>>> receive(std::optional<MonoTime> deadline) {
    for (;;) {
      {
        std::lock_guard guard(lock_);
        if (!queue_.empty()) {
          std::optional<ResultPageMessage> message(std::move(queue_.front()));
          queue_.pop_front();
          co_return std::pair{Got::Message, std::move(message)};
        }
        if (sender_closed_) co_return std::pair{Got::Closed, std::optional<ResultPageMessage>()};
        if (deadline && system_clock().mono_now() >= *deadline)
          co_return std::pair{Got::Deadline, std::optional<ResultPageMessage>()};
        waiting_ = true;
      }
      timer_.expires_at(deadline ? *deadline : asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      std::lock_guard guard(lock_);
      waiting_ = false;
    }
  }

 private:
  void wake_locked() {
    if (!waiting_) return;
    waiting_ = false;
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  std::mutex lock_;
  std::deque<ResultPageMessage> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool waiting_ = false;
  asio::steady_timer timer_;
};

PageSender::PageSender(std::shared_ptr<ResultPageChannel> channel) : channel_(std::move(channel)) {}

PageSender& PageSender::operator=(PageSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PageSender::~PageSender() { close(); }

void PageSender::close() {
  if (channel_) channel_->close_sender();
  channel_.reset();
}

void send_page_message(const PageSender& sender, ResultPageMessage message) {
  if (sender.channel_) sender.channel_->push(std::move(message));
}

asio::awaitable<void> await_sign_in_outcome(std::shared_ptr<ResultPageChannel> channel, BrowserConnection connection,
                                            std::string dashboard, asio::any_io_executor blocking,
                                            std::chrono::milliseconds saved_window) {
  using Got = ResultPageChannel::Got;
  std::optional<PageData> data;
  auto first = co_await channel->receive(std::nullopt);
  if (first.first == Got::Message) {
    ResultPageMessage& message = *first.second;
    if (auto* connected = std::get_if<ResultPageMessage::Connected>(&message.value)) {
      data = std::move(connected->data);
    } else if (std::holds_alternative<ResultPageMessage::Saved>(message.value)) {
      // One window from the first `Saved`; a repeated `Saved` does not extend it.
      const MonoTime deadline = system_clock().mono_now() + saved_window;
      for (;;) {
        auto next = co_await channel->receive(deadline);
        if (next.first != Got::Message) {
          data = PageData{dashboard, std::nullopt, std::nullopt, false};
          break;
        }
        if (auto* final_data = std::get_if<ResultPageMessage::Connected>(&next.second->value)) {
          data = std::move(final_data->data);
          break;
        }
        if (std::holds_alternative<ResultPageMessage::Ended>(next.second->value)) break;
      }
    }
  }
  channel->close_receiver();
  if (data) arm_focus_link(system_clock().mono_now());
  // The function object lives in the spawned state until the write ends.
  auto write = [data = std::move(data), connection = std::move(connection)]() mutable -> asio::awaitable<void> {
    write_result_page(std::move(data), std::move(connection));
    co_return;
  };
  co_await asio::co_spawn(blocking, std::move(write), asio::as_tuple(asio::use_awaitable));
}

PageSender spawn_result_page_task(const ResultPageRuntime& runtime, BrowserConnection connection, std::string dashboard,
                                  std::chrono::milliseconds saved_window) {
  asio::any_io_executor strand = asio::make_strand(runtime.tasks);
  auto channel = std::make_shared<ResultPageChannel>(strand);
  asio::co_spawn(
      strand,
      await_sign_in_outcome(channel, std::move(connection), std::move(dashboard), runtime.blocking, saved_window),
      asio::detached);
  return PageSender(channel);
}

}  // namespace vesk::auth
