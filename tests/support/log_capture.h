// The diagnostic lines written while it lives. It installs its own sink and puts the
// previous one back when it goes; the lines are held by a shared pointer, so a task that
// logs after the test ended touches nothing freed.
#pragma once

#include "base/log.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

class LogCapture {
 public:
  LogCapture() : shared_(std::make_shared<Shared>()) {
    previous_ = set_log_sink([shared = shared_](std::string_view line) {
      std::lock_guard g(shared->mu);
      shared->all.emplace_back(line);
    });
  }
  ~LogCapture() { set_log_sink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard g(shared_->mu);
    return shared_->all;
  }
  bool logged(std::string_view line) const { return count(line) > 0; }
  std::size_t count(std::string_view line) const {
    std::lock_guard g(shared_->mu);
    return static_cast<std::size_t>(std::count(shared_->all.begin(), shared_->all.end(), line));
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(std::move(l));
    return out;
  }
  void clear() {
    std::lock_guard g(shared_->mu);
    shared_->all.clear();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<std::string> all;
  };
  std::shared_ptr<Shared> shared_;
  LogSink previous_;
};

}  // namespace vesk::test
