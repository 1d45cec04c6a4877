// A loopback stand-in for the Vesk service: HTTP/1.1 with keep-alive on 127.0.0.1 at a
// port the system chooses, scripted per method and path, recording every request.
//
//   vesk::test::FakeService service;                 // listening once constructed
//   vesk::test::set_base_url(service.url());         // support/test_base_url.h
//   service.on("GET", "/api/v1/status", {.status = 200, .body = R"({...})"});
//   ... run the code under test ...
//   auto seen = service.requests("GET", "/api/v1/status");
//
// Unscripted requests get 404 {"error":"not found"}. All members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
  int status = 200;
  // Extra headers; Content-Length is always added, Content-Type when a body is sent and
  // no Content-Type is given here.
  Headers headers;
  std::string body;
  // Wait before the reply head is sent.
  std::chrono::milliseconds delay{0};
  // When > 0, the body goes out in pieces of this many bytes with `piece_gap` between.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_gap{0};
  // Close the connection after this reply.
  bool close = false;
};

// A JSON reply with `status` (default 200).
FakeReply json_reply(std::string body, int status = 200);

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", empty when there is none
  Headers headers;    // as received, in order
  std::string body;
  // The first header named `name` (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class FakeService {
 public:
  FakeService();   // binds 127.0.0.1:0 and starts serving
  ~FakeService();  // stops
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const;

  // Every later request to `method` `path` gets `reply`.
  void on(std::string method, std::string path, FakeReply reply);
  // Repeated calls get the replies in turn; the last one repeats.
  void on(std::string method, std::string path, std::vector<FakeReply> replies);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (one per pooled connection).
  std::size_t connections() const;
  void clear_requests();

  // Closes the listener and every open connection; interrupts waits. Idempotent.
  void stop();

 private:
  struct Script {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
  };
  void accept_loop();
  void serve(int fd);
  FakeReply reply_for(const RecordedRequest& request);
  // Sleeps up to `d`; false when the service stopped meanwhile.
  bool pause(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Script> scripts_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vesk::test
