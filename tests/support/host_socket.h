// The native host's side of the agent's socket as a test plays it: a connection to the
// socket, native messaging's frames sent and read on it. Header-only: the suites that use it
// link the capture library, which frames the messages.
#pragma once

#include "capture/browser_extension.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class HostSocket {
 public:
  explicit HostSocket(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~HostSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends one framed message; false when the agent took less (it may have closed first: the
  // write never raises SIGPIPE).
  bool send(const std::string& message) const {
    const std::string frame = capture::native_frame(message);
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // The next message the agent sent; none once the connection ended or broke, or when none
  // came within `limit`.
  std::optional<std::string> next(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    char buf[512];
    for (;;) {
      if (auto m = take()) return m;
      pollfd ready{fd_, POLLIN, 0};
      if (limit && ::poll(&ready, 1, static_cast<int>(limit->count())) != 1) return std::nullopt;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0 || reader_.broken()) return std::nullopt;
      for (auto& m : reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)))) queued_.push_back(std::move(m));
    }
  }

  // The next message as JSON; null once the connection ended or none came within `limit`.
  nlohmann::json next_json(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto m = next(limit);
    return m ? nlohmann::json::parse(*m, nullptr, false) : nlohmann::json(nullptr);
  }

  // Whether the agent closed the connection (waits for it).
  bool closed_by_agent() const {
    char c;
    return ::read(fd_, &c, 1) <= 0;
  }

 private:
  std::optional<std::string> take() {
    if (queued_.empty()) return std::nullopt;
    std::string m = std::move(queued_.front());
    queued_.erase(queued_.begin());
    return m;
  }

  int fd_ = -1;
  bool connected_ = false;
  capture::NativeFrameReader reader_;
  std::vector<std::string> queued_;
};

}  // namespace vesk::test
