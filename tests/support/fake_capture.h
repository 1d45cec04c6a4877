// A scripted ActivityCapture for tests of the engine: samples and browser answers are
// played back in order, every call is recorded, and a test fires system events at the
// registered handler.
#pragma once

#include "capture/activity_capture.h"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

class FakeCapture : public capture::ActivityCapture {
 public:
  // Samples are played back in order; once the queue is empty the last one (or
  // `default_sample`) repeats.
  void push_sample(capture::ActivitySample s) {
    std::lock_guard lock(mu_);
    samples_.push_back(std::move(s));
  }
  void set_default_sample(capture::ActivitySample s) {
    std::lock_guard lock(mu_);
    default_sample_ = std::move(s);
  }

  // Answers for read_browser_tab: first the queue, in order; when it is empty, the answer
  // set for the identity's id, then `default_read` (NotBrowser unless set).
  void push_browser_read(capture::BrowserRead r) {
    std::lock_guard lock(mu_);
    reads_.push_back(std::move(r));
  }
  void set_browser_read(std::string id, capture::BrowserRead r) {
    std::lock_guard lock(mu_);
    reads_by_id_[std::move(id)] = std::move(r);
  }
  void set_default_read(capture::BrowserRead r) {
    std::lock_guard lock(mu_);
    default_read_ = std::move(r);
  }

  // Fires `event` at the handler registered last; false when none is registered.
  bool fire(capture::SystemEvent event) {
    capture::SystemEventHandler h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    if (!h) return false;
    h(std::move(event));
    return true;
  }

  // Recorded calls.
  std::size_t sample_calls() const {
    std::lock_guard lock(mu_);
    return sample_calls_;
  }
  std::size_t watch_calls() const {
    std::lock_guard lock(mu_);
    return watch_calls_;
  }
  std::vector<capture::AppIdentity> browser_reads() const {
    std::lock_guard lock(mu_);
    return read_calls_;
  }
  bool has_handler() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(handler_);
  }

  capture::ActivitySample sample_activity() override {
    std::lock_guard lock(mu_);
    ++sample_calls_;
    if (!samples_.empty()) {
      default_sample_ = std::move(samples_.front());
      samples_.pop_front();
    }
    capture::ActivitySample s = default_sample_;
    s.browser_page.reset();
    return s;
  }

  void watch_system_events(capture::SystemEventHandler handler) override {
    std::lock_guard lock(mu_);
    ++watch_calls_;
    handler_ = std::move(handler);
  }

  capture::BrowserRead read_browser_tab(const capture::AppIdentity& app) override {
    std::lock_guard lock(mu_);
    read_calls_.push_back(app);
    if (!reads_.empty()) {
      capture::BrowserRead r = std::move(reads_.front());
      reads_.pop_front();
      return r;
    }
    if (auto it = reads_by_id_.find(app.id); it != reads_by_id_.end()) return it->second;
    return default_read_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<capture::ActivitySample> samples_;
  capture::ActivitySample default_sample_;
  std::deque<capture::BrowserRead> reads_;
  std::map<std::string, capture::BrowserRead> reads_by_id_;
  capture::BrowserRead default_read_ = capture::NotBrowser{};
  capture::SystemEventHandler handler_;
  std::size_t sample_calls_ = 0;
  std::size_t watch_calls_ = 0;
  std::vector<capture::AppIdentity> read_calls_;
};

}  // namespace vesk::testing
