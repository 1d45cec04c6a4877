// The loopback HTTP listener that waits for the browser's sign-in callback.
#pragma once

#include "base/clock.h"
#include "base/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vesk::auth {

using vesk::UniqueFd;

// Flags of a waiting listener, shared by the listener, its wake-up thread and the cancel.
struct SignInSignal {
  std::mutex lock;
  bool cancelled = false;
  bool finished = false;
  std::condition_variable changed;
};

// Sets `finished` and wakes every waiter.
void mark_listener_finished(SignInSignal& signal);
// Sets `cancelled` and wakes every waiter (what the cancel command does with the held signal).
void cancel_sign_in(SignInSignal& signal);

// The browser's connection after a valid callback, kept open for the result page.
// Released without an answer, it answers with the error page (status 500) and closes.
class BrowserConnection {
 public:
  BrowserConnection() = default;
  explicit BrowserConnection(UniqueFd socket) : socket_(std::move(socket)) {}
  BrowserConnection(BrowserConnection&&) noexcept = default;
  BrowserConnection& operator=(BrowserConnection&& other) noexcept;
  ~BrowserConnection();

  bool is_open() const { return socket_.valid(); }
  int fd() const { return socket_.get(); }
  // Closes without an answer (after a page was written).
  void close() { socket_.reset(); }

 private:
  UniqueFd socket_;
};

struct LoopbackOutcome {
  struct Callback {
    std::string code;
    BrowserConnection connection;
  };
  struct ListenerFailed {
    std::error_code error;
  };
  struct TimedOut {};
  struct Cancelled {};
  std::variant<Callback, ListenerFailed, TimedOut, Cancelled> value;
};

struct ListenerLimits {
  // Lifetime of the listener on the monotonic clock.
  std::chrono::milliseconds lifetime{900'000};
  // Budget for one whole request head, however the client spreads its bytes.
  std::chrono::milliseconds head_timeout{2000};
  // Budget for one whole answer.
  std::chrono::milliseconds send_timeout{2000};
};

inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::size_t kHeadLimit = 16384;

struct LoopbackSocket {
  UniqueFd socket;
  std::uint16_t port = 0;
};

// A close-on-exec IPv4 stream socket bound to 127.0.0.1 at a port the system chooses,
// listening with a backlog of 128. The error is
// "could not open the local listener: {}" with the system's text.
[[nodiscard]] std::expected<LoopbackSocket, std::string> open_loopback_listener();

// What the listener reads from a request target ("http://127.0.0.1" + target).
struct CallbackRequest {
  std::string path;  // still percent-encoded, as a URL parser keeps it
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// None when the target does not parse as a URL.
std::optional<CallbackRequest> parse_request_target(std::string_view target);

// Serves one connection at a time until a valid callback, a cancel or the end of its
// lifetime. Blocking; always closes the listening socket before it returns.
LoopbackOutcome run_loopback_server(UniqueFd listener, std::uint16_t port, std::string expected_state,
                                    std::shared_ptr<SignInSignal> signal, ListenerLimits limits = {});

// Body of the wake-up thread: once the sign-in is cancelled or the deadline passes, makes
// one connection to the port so that the blocking accept returns.
void wake_loopback_listener(std::shared_ptr<SignInSignal> signal, MonoTime deadline, std::uint16_t port);

}  // namespace vesk::auth
