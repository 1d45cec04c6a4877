// A plain TCP client on 127.0.0.1 that plays the browser in the sign-in tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::auth::testing {

class LoopbackClient {
 public:
  LoopbackClient() = default;
  explicit LoopbackClient(std::uint16_t port) { connect(port); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() { close(); }

  // False when nothing listens at the port.
  bool connect(std::uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    return true;
  }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether the server has answered or closed within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // Everything until the server closes; none when it stays open longer than `limit`.
  std::optional<std::string> read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0) return out;  // reset after the answer: what arrived counts
      if (n == 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Drops the connection with a reset instead of an orderly close.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct HttpAnswer {
  std::string head;  // up to and with the blank line
  std::string body;
};

inline std::optional<HttpAnswer> split_answer(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  return HttpAnswer{response.substr(0, end + 4), response.substr(end + 4)};
}

// The head every page is sent with.
inline std::string expected_head(std::string_view status_line, std::size_t length) {
  return std::string(status_line) +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; font-src data:; "
         "img-src data:\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Cache-Control: no-store\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n";
}

}  // namespace vesk::auth::testing
