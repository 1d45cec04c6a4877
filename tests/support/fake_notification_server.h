// A stand-in for the desktop's notification server: it owns org.freedesktop.Notifications
// on the session bus from a thread of its own, records every Notify call, and clicks a
// notice by sending ActionInvoked. Told to refuse, it answers Notify with an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct NotifyCall {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
  // Each hint's value in GVariant text form: true, 'message-new-instant'.
  std::map<std::string, std::string> hints;
  std::int32_t expire_timeout = 0;
  std::uint32_t id = 0;  // what the server answered
};

class FakeNotificationServer {
 public:
  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Owns the name on the session bus; false when it could not within `limit`.
  bool start(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Gives the name up and closes its connection.
  void stop();
  void set_refusing(bool refusing);

  std::vector<NotifyCall> calls() const;
  // Waits until at least `count` Notify calls were refused.
  bool wait_for_refused(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until at least `count` Notify calls were seen.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until `done` holds for the calls seen, at least one.
  bool wait_until(const std::function<bool(const std::vector<NotifyCall>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Sends ActionInvoked(id, key) followed by NotificationClosed(id, 2), as a server does
  // when the member clicks a notice.
  bool invoke_action(std::uint32_t id, const std::string& key = "default");

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vesk::test
