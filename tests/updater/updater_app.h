// What the updater suites run against: an App whose windows,
// opened addresses and restart requests a test sets and reads. Only what the updater uses
// of the App seam does anything here.
#pragma once

#include "platform/app.h"
#include "support/temp_folder.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vesk::test {

class UpdaterWindow : public platform::Window {
 public:
  explicit UpdaterWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() override {
    if (unreadable) return std::unexpected(std::string("window gone"));
    return visible.load();
  }
  std::expected<bool, std::string> is_focused() override { return false; }
  platform::ShellResult show() override { return {}; }
  platform::ShellResult hide() override { return {}; }
  platform::ShellResult set_focus() override { return {}; }
  platform::ShellResult order_front() override { return {}; }
  platform::ShellResult close() override { return {}; }
  std::expected<platform::PhysicalSize, std::string> outer_size() override { return platform::PhysicalSize{}; }
  platform::ShellResult set_outer_position(std::int32_t, std::int32_t) override { return {}; }
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor() override { return std::nullopt; }
  std::expected<platform::Theme, std::string> theme() override { return platform::Theme::light; }

  std::atomic<bool> visible{false};
  std::atomic<bool> unreadable{false};

 private:
  std::string label_;
};

class UpdaterApp : public platform::App {
 public:
  // Data in `root`/data, cache in `root`/cache, the executable outside any bundle.
  explicit UpdaterApp(std::filesystem::path root) : root_(std::move(root)) { executable_ = root_ / "build" / "vesk"; }

  std::shared_ptr<UpdaterWindow> add_window(const std::string& label) {
    std::lock_guard g(mu_);
    auto w = std::make_shared<UpdaterWindow>(label);
    windows_[label] = w;
    return w;
  }
  void set_executable(std::optional<std::filesystem::path> path) {
    std::lock_guard g(mu_);
    executable_ = std::move(path);
  }
  // Openings answer this error in place of success, as an opener without a handler does.
  void fail_open(std::string error) {
    std::lock_guard g(mu_);
    open_error_ = std::move(error);
  }
  // A restart answers this error in place of success.
  void fail_restart(std::string error) {
    std::lock_guard g(mu_);
    restart_error_ = std::move(error);
  }
  std::vector<std::string> opened() const {
    std::lock_guard g(mu_);
    return opened_;
  }
  std::vector<std::filesystem::path> restarts() const {
    std::lock_guard g(mu_);
    return restarts_;
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "ai.vesk.desktop"; }
  std::filesystem::path cache_dir() const { return root_ / "cache" / "ai.vesk.desktop"; }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir(); }
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override { return cache_dir(); }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    std::lock_guard g(mu_);
    if (!executable_) return std::unexpected(std::string("no /proc"));
    return *executable_;
  }
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    std::lock_guard g(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(
      const platform::WindowSpec& spec) override {
    return add_window(spec.label);
  }
  std::expected<std::vector<platform::Monitor>, std::string> monitors() override {
    return std::vector<platform::Monitor>{};
  }
  std::shared_ptr<platform::TrayItem> tray_item(std::string_view) override { return nullptr; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  bool run_on_main(std::function<void()> fn) override {
    fn();
    return true;
  }
  platform::ShellResult open_url(std::string_view url, std::optional<std::string_view> program) override {
    std::lock_guard g(mu_);
    opened_.push_back(program ? std::string(*program) + " " + std::string(url) : std::string(url));
    if (open_error_) return std::unexpected(*open_error_);
    return {};
  }
  bool exit(int) override { return true; }
  // Recorded; the agent of the install test replaces the process here.
  platform::ShellResult restart(const std::filesystem::path& path) override {
    std::lock_guard g(mu_);
    restarts_.push_back(path);
    if (restart_error_) return std::unexpected(*restart_error_);
    return {};
  }

 private:
  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<UpdaterWindow>> windows_;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::string> restart_error_;
  std::optional<std::string> open_error_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> restarts_;
};

}  // namespace vesk::test
