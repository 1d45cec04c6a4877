// Records the capture's system events as they are delivered, for the capture suites.
#pragma once

#include "capture/activity_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::capture {

// Records delivered events; waits for them with a deadline.
class Recorder {
 public:
  SystemEventHandler handler() {
    return [this](SystemEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    };
  }
  // Waits until `n` events arrived, then a little longer so that an extra one shows.
  std::vector<SystemEvent> settle(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, within, [&] { return events_.size() >= n; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lock.lock();
    return events_;
  }
  // Whether an event that satisfies `match` came within `within`.
  template <class Match>
  bool wait_for(Match match, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return std::any_of(events_.begin(), events_.end(), match); });
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SystemEvent> events_;
};

inline std::vector<std::string> names(const std::vector<SystemEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(system_event_name(e));
  return out;
}

using Names = std::vector<std::string>;

}  // namespace vesk::capture
