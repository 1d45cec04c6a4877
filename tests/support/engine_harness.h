// What the suites that run a whole engine share: the events sent to the web views, the
// run time the tasks run on and ways to wait for them.
//
// The run time is the process's, as the program's is: the frames end the tasks of their
// engines before they let go of what those tasks use (support/engine_frame.h).
#pragma once

#include "base/clock.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/time.h"
#include "platform/app_handle.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::test {

// Records the events sent to the web views.
class RecordingApp : public engine::AppHandle {
 public:
  explicit RecordingApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return dir_; }
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard g(mu_);
    events_.emplace_back(std::string(event), std::string(payload));
  }
  std::vector<std::string> payloads_of(std::string_view event) const {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }

 private:
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline rt::Runtime& test_runtime() {
  static auto* runtime = new rt::Runtime(4);
  return *runtime;
}

// A strand of its own on the test run time, as each of the product's tasks runs on one (a
// strand executor is reference counted, so a copy of it that a task mishandles shows).
inline rt::Executor task_strand() { return boost::asio::make_strand(test_runtime().executor()); }

// Starts `task` on a strand of the test run time; the future gives its result.
template <class T>
std::future<T> start(rt::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  boost::asio::co_spawn(task_strand(), std::move(task), [done](std::exception_ptr e, T value) {
    if (e)
      done->set_exception(e);
    else
      done->set_value(std::move(value));
  });
  return result;
}

inline std::future<void> start(rt::awaitable<void> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  boost::asio::co_spawn(task_strand(), std::move(task), [done](std::exception_ptr e) {
    if (e)
      done->set_exception(e);
    else
      done->set_value();
  });
  return result;
}

// The result within `limit` of real time; a task that hangs ends the test program.
template <class T>
T finish(std::future<T> f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return f.get();
}

// Runs `task` on the test run time and waits (in real time) for its result.
template <class T>
T await(rt::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return finish(start(std::move(task)), limit);
}

// Polls `pred` for up to `limit` of real time.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

inline Instant at(const char* text) { return *parse_rfc3339(text); }

}  // namespace vesk::test
