// An App with nothing behind its windows and menu-bar item: the state registry, a data
// folder, an executable path and a run-on-main queue the test drains.
#pragma once

#include "platform/app.h"

#include <condition_variable>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

namespace vesk::test {

class StubApp : public platform::App {
 public:
  StubApp(std::filesystem::path data_dir, std::filesystem::path executable)
      : data_dir_(std::move(data_dir)), executable_(std::move(executable)) {}

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }
  std::expected<std::filesystem::path, std::string> executable_path() const override { return executable_; }
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override { return data_dir_ / "cache"; }

  std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(const platform::WindowSpec&) override {
    return std::unexpected(std::string("no windows here"));
  }
  std::expected<std::vector<platform::Monitor>, std::string> monitors() override { return std::vector<platform::Monitor>{}; }
  std::shared_ptr<platform::TrayItem> tray_item(std::string_view) override { return nullptr; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  platform::ShellResult open_url(std::string_view, std::optional<std::string_view>) override { return {}; }
  bool exit(int) override { return true; }
  platform::ShellResult restart(const std::filesystem::path&) override { return {}; }

  bool run_on_main(std::function<void()> fn) override {
    {
      std::lock_guard g(mu_);
      main_queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
    return true;
  }
  // Runs the closures queued for the main thread, waiting up to `limit` for the first one;
  // how many ran.
  int drain_main(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    std::unique_lock g(mu_);
    cv_.wait_for(g, limit, [&] { return !main_queue_.empty(); });
    int ran = 0;
    while (!main_queue_.empty()) {
      auto fn = std::move(main_queue_.front());
      main_queue_.pop_front();
      g.unlock();
      fn();
      ++ran;
      g.lock();
    }
    return ran;
  }

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path executable_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace vesk::test
