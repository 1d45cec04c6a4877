#include "auth/loopback.h"

#include "auth/result_page.h"
#include "base/unicode.h"
#include "base/url_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace vesk::auth {

void mark_listener_finished(SignInSignal& signal) {
  {
    std::lock_guard guard(signal.lock);
    signal.finished = true;
  }
  signal.changed.notify_all();
}

void cancel_sign_in(SignInSignal& signal) {
  {
    std::lock_guard guard(signal.lock);
    signal.cancelled = true;
  }
  signal.changed.notify_all();
}

BrowserConnection& BrowserConnection::operator=(BrowserConnection&& other) noexcept {
  if (this != &other) {
    reply_error_and_close(*this);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

BrowserConnection::~BrowserConnection() { reply_error_and_close(*this); }

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds value) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(value.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((value.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Errors that the peer caused on a connection still waiting in the backlog: Linux hands
// them to accept, and retrying is the documented answer.
bool is_peer_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
  }
}

// Polls in short slices so that a cancel or the end of the lifetime is seen quickly even
// while a client holds the connection.
constexpr std::chrono::milliseconds kPollSlice{100};

enum class Interrupt { None, Cancelled, TimedOut };

class Watch {
 public:
  Watch(SignInSignal& signal, MonoTime deadline) : signal_(signal), deadline_(deadline) {}

  Interrupt check() const {
    {
      std::lock_guard guard(signal_.lock);
      if (signal_.cancelled) return Interrupt::Cancelled;
    }
    if (system_clock().mono_now() >= deadline_) return Interrupt::TimedOut;
    return Interrupt::None;
  }

  MonoTime deadline() const { return deadline_; }

 private:
  SignInSignal& signal_;
  MonoTime deadline_;
};

int poll_ms(MonoTime until) {
  auto left = until - system_clock().mono_now();
  auto slice = std::min<std::chrono::nanoseconds>(left, kPollSlice);
  if (slice <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
}

bool has_end_of_head(const std::string& buffer, std::size_t searched_from) {
  std::size_t from = searched_from >= 3 ? searched_from - 3 : 0;
  return buffer.find("\r\n\r\n", from) != std::string::npos;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Splits valid UTF-8 on Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::int32_t start = -1;
  while (i < length) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_white_space(c)) {
      if (start >= 0) pieces.push_back(text.substr(start, at - start));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view request_line(std::string_view head) {
  std::size_t lf = head.find('\n');
  if (lf == std::string_view::npos) return head;
  std::string_view line = head.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL may carry as they are (RFC 3986), besides "%" and the delimiters
// handled by the caller.
bool is_uri_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr;
}

// Percent-encodes what a browser's URL parser would encode, and treats "\" in the path as
// "/", so that the strict parser accepts the same targets.
std::string lenient_target(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  bool in_path = true;
  bool in_fragment = false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto c = static_cast<unsigned char>(target[i]);
    if (c == '?' && in_path) in_path = false;
    if (c == '#' && !in_fragment) {
      in_path = false;
      in_fragment = true;
      out.push_back('#');
      continue;
    }
    if (c == '\\' && in_path) {
      out.push_back('/');
      continue;
    }
    if (c == '%' && i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2])) {
      out.push_back('%');
      continue;
    }
    if (c != '%' && is_uri_char(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Dot segments are resolved as a browser's URL parser does; percent escapes stay.
std::string normalized_path(std::string_view encoded) {
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = encoded.find('/', start);
    parts.push_back(encoded.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (is_double_dot(parts[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.push_back({});
    } else if (is_single_dot(parts[i])) {
      if (last) out.push_back({});
    } else {
      out.push_back(parts[i]);
    }
  }
  std::string path;
  for (auto part : out) {
    path.push_back('/');
    path.append(part);
  }
  return path.empty() ? "/" : path;
}

bool same_state(std::string_view given, std::string_view expected) {
  // The length is no secret (always 43); the characters are compared in constant time.
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// An answer is given up when the sign-in is cancelled or its lifetime ends meanwhile.
void answer(int fd, int status, std::string_view body, const Watch& watch, std::chrono::milliseconds budget) {
  MonoTime until = std::min(system_clock().mono_now() + budget, watch.deadline());
  write_http_response(fd, status, body, until, [&watch] { return watch.check() == Interrupt::None; });
}

}  // namespace

std::optional<CallbackRequest> parse_request_target(std::string_view target) {
  std::string text = "http://127.0.0.1" + lenient_target(target);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  // Boost 1.81 lets a path follow a port without its "/" (":x/callback"); such a port
  // is no port.
  if (!url.encoded_path().empty() && url.encoded_path().front() != '/') return std::nullopt;
  if (url.has_port()) {
    std::string_view port = url.port();
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  }
  CallbackRequest request;
  request.path = normalized_path(url.encoded_path());
  if (url.has_query()) {
    std::string_view query = url.encoded_query();
    std::size_t start = 0;
    while (start <= query.size()) {
      std::size_t amp = query.find('&', start);
      std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
      if (!piece.empty()) {
        std::size_t eq = piece.find('=');
        std::string name = form_decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        if (name == "code")
          request.code = std::move(value);
        else if (name == "state")
          request.state = std::move(value);
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return request;
}

std::expected<LoopbackSocket, std::string> open_loopback_listener() {
  auto fail = [](std::error_code error) {
    return std::unexpected("could not open the local listener: " + error.message());
  };
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail(last_error());
  int one = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(last_error());
  if (::listen(socket.get(), 128) != 0) return fail(last_error());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(last_error());
  return LoopbackSocket{std::move(socket), ntohs(bound.sin_port)};
}

namespace {

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Connections read at the same time. Far above what a browser opens; when a local process
// opens more, the one that has waited longest gives way, so no crowd of idle connections
// can keep the real callback waiting.
constexpr std::size_t kMaxOpenConnections = 256;

// A connection whose head is still being read, against a budget of its own.
struct Pending {
  UniqueFd socket;
  std::string bytes;
  MonoTime head_deadline;
  bool done = false;
};

// The checks and answers for one whole head (or what arrived of it); the outcome when it
// is the callback.
std::optional<LoopbackOutcome> respond(Pending& p, const std::string& expected_state, const Watch& watch,
                                       const ListenerLimits& limits) {
  const int fd = p.socket.get();
  if (valid_utf8(p.bytes) != p.bytes) return std::nullopt;
  auto pieces = split_white_space(request_line(p.bytes));
  std::string_view method = pieces.empty() ? std::string_view() : pieces[0];
  std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view();
  if (method != "GET") {
    answer(fd, 405, build_message_page("Method not allowed."), watch, limits.send_timeout);
    return std::nullopt;
  }
  auto request = parse_request_target(target);
  if (!request || request->path != "/callback") {
    answer(fd, 404, build_message_page("Not found."), watch, limits.send_timeout);
    return std::nullopt;
  }
  if (request->state && same_state(*request->state, expected_state) && request->code && !request->code->empty()) {
    return LoopbackOutcome{
        LoopbackOutcome::Callback{std::move(*request->code), BrowserConnection(std::move(p.socket))}};
  }
  answer(fd, 400, build_error_page(), watch, limits.send_timeout);
  return std::nullopt;
}

// Reads what the connection has; marks it done at the end of its head, its size limit,
// the peer's close or a read error.
void read_available(Pending& p) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::recv(p.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) p.done = true;
      return;
    }
    if (n == 0) {
      p.done = true;
      return;
    }
    std::size_t before = p.bytes.size();
    p.bytes.append(chunk, static_cast<std::size_t>(n));
    if (p.bytes.size() >= 4 && has_end_of_head(p.bytes, before)) p.done = true;
    if (p.bytes.size() > kHeadLimit) p.done = true;
    if (p.done) return;
  }
}

LoopbackOutcome serve(int listener, const std::string& expected_state, SignInSignal& signal, const Watch& watch,
                      const ListenerLimits& limits) {
  std::vector<Pending> open;  // in the order they were accepted
  std::vector<pollfd> fds;
  auto interrupted = [](Interrupt i) -> LoopbackOutcome {
    if (i == Interrupt::Cancelled) return {LoopbackOutcome::Cancelled{}};
    return {LoopbackOutcome::TimedOut{}};
  };
  for (;;) {
    if (Interrupt i = watch.check(); i != Interrupt::None) return interrupted(i);
    MonoTime until = watch.deadline();
    fds.assign(1, pollfd{listener, POLLIN, 0});
    for (const auto& p : open) {
      fds.push_back(pollfd{p.socket.get(), POLLIN, 0});
      until = std::min(until, p.head_deadline);
    }
    int ready = ::poll(fds.data(), fds.size(), poll_ms(until));
    if (ready < 0 && errno != EINTR) return {LoopbackOutcome::ListenerFailed{last_error()}};
    if (Interrupt i = watch.check(); i != Interrupt::None) return interrupted(i);

    const MonoTime now = system_clock().mono_now();
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (ready > 0 && fds[k + 1].revents != 0) read_available(open[k]);
      if (now >= open[k].head_deadline) open[k].done = true;
    }
    // Whole heads are answered in the order their connections came in.
    for (std::size_t k = 0; k < open.size();) {
      if (!open[k].done) {
        ++k;
        continue;
      }
      Pending p = std::move(open[k]);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
      if (auto outcome = respond(p, expected_state, watch, limits)) return std::move(*outcome);
      if (Interrupt i = watch.check(); i != Interrupt::None) return interrupted(i);
    }

    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || is_peer_error(errno)) continue;
        return {LoopbackOutcome::ListenerFailed{last_error()}};
      }
      UniqueFd connection(fd);
      {
        std::lock_guard guard(signal.lock);
        if (signal.cancelled) return {LoopbackOutcome::Cancelled{}};
      }
      if (system_clock().mono_now() >= watch.deadline()) return {LoopbackOutcome::TimedOut{}};
      if (!set_blocking(fd) || !set_timeout(fd, SO_RCVTIMEO, limits.head_timeout) ||
          !set_timeout(fd, SO_SNDTIMEO, limits.send_timeout))
        continue;
      if (open.size() >= kMaxOpenConnections) {
        // Its budget ends early: it is answered with what it sent so far.
        Pending oldest = std::move(open.front());
        open.erase(open.begin());
        if (auto outcome = respond(oldest, expected_state, watch, limits)) return std::move(*outcome);
      }
      open.push_back(Pending{std::move(connection), {}, system_clock().mono_now() + limits.head_timeout});
    }
  }
}

}  // namespace

LoopbackOutcome run_loopback_server(UniqueFd listener, std::uint16_t port, std::string expected_state,
                                    std::shared_ptr<SignInSignal> signal, ListenerLimits limits) {
  const MonoTime deadline = system_clock().mono_now() + limits.lifetime;
  // Accepted until none is left, then polled with the open connections.
  if (!set_nonblocking(listener.get())) return {LoopbackOutcome::ListenerFailed{last_error()}};
  try {
    std::thread(wake_loopback_listener, signal, deadline, port).detach();
  } catch (const std::system_error& error) {
    // Without the wake-up thread neither a cancel nor the deadline could end the wait.
    mark_listener_finished(*signal);
    return {LoopbackOutcome::ListenerFailed{error.code()}};
  }
  Watch watch(*signal, deadline);
  LoopbackOutcome outcome = serve(listener.get(), expected_state, *signal, watch, limits);
  mark_listener_finished(*signal);
  signal.reset();
  listener.reset();
  return outcome;
}

void wake_loopback_listener(std::shared_ptr<SignInSignal> signal, MonoTime deadline, std::uint16_t port) {
  bool finished = false;
  {
    std::unique_lock guard(signal->lock);
    while (!signal->cancelled && !signal->finished && std::chrono::steady_clock::now() < deadline)
      signal->changed.wait_until(guard, deadline);
    finished = signal->finished;
  }
  if (!finished) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.valid()) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      while (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EINTR) {}
    }
  }
  signal.reset();
}

}  // namespace vesk::auth
