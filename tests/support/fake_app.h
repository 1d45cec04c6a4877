// A recording App for the shell, tray and command suites: windows whose visibility,
// focus, position, size, monitor and theme a test sets; monitors; menu-bar items that
// record every title, icon, template flag and menu; the events sent; opened URLs; exit
// and restart requests; and a main-thread queue that the test drains itself.
#pragma once

#include "platform/app.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

using platform::Menu;
using platform::Monitor;
using platform::PhysicalSize;
using platform::Raster;
using platform::Rect;
using platform::ShellResult;
using platform::Theme;

// One window. Every request is recorded by name ("show", "hide", "focus", "order_front",
// "close", "move"); a name in `failing` makes that request or query fail.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label, bool webview = true);

  std::string label() const override { return label_; }
  bool is_webview() const override { return webview_; }
  std::expected<bool, std::string> is_visible() override;
  std::expected<bool, std::string> is_focused() override;
  ShellResult show() override;
  ShellResult hide() override;
  ShellResult set_focus() override;
  ShellResult order_front() override;
  ShellResult close() override;
  std::expected<PhysicalSize, std::string> outer_size() override;
  ShellResult set_outer_position(std::int32_t x, std::int32_t y) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() override;
  std::expected<Theme, std::string> theme() override;

  // What a test sets.
  void set_visible(bool v);
  void set_focused(bool f);
  void set_size(PhysicalSize s);
  void set_monitor(std::optional<Monitor> m);
  void set_theme(Theme t);
  // Makes the named request or query fail ("is_visible", "outer_size", "show", ...).
  void fail(const std::string& what, bool failing = true);

  // What the code did.
  std::vector<std::string> calls() const;
  std::size_t count(std::string_view call) const;
  std::optional<std::pair<std::int32_t, std::int32_t>> position() const;
  bool visible() const;
  bool focused() const;
  bool closed() const;

 private:
  std::expected<void, std::string> request(const char* name);

  std::string label_;
  bool webview_;
  mutable std::mutex mu_;
  bool visible_ = false;
  bool focused_ = false;
  bool closed_ = false;
  PhysicalSize size_{360, 540};
  std::optional<Monitor> monitor_;
  Theme theme_ = Theme::light;
  std::optional<std::pair<std::int32_t, std::int32_t>> position_;
  std::vector<std::string> failing_;
  std::vector<std::string> calls_;
};

class FakeTrayItem : public platform::TrayItem {
 public:
  explicit FakeTrayItem(std::string id) : id_(std::move(id)) {}

  std::string id() const override { return id_; }
  std::expected<std::optional<Rect>, std::string> rect() override;
  ShellResult set_title(const std::optional<std::string>& title) override;
  ShellResult set_icon(const Raster& icon) override;
  ShellResult set_icon_as_template(bool is_template) override;
  ShellResult set_icon_name(const std::string& name) override;
  ShellResult set_menu(const Menu& menu) override;
  ShellResult set_state_words(const std::string& words) override;

  void set_rect(std::optional<Rect> r);
  void fail(const std::string& what, bool failing = true);

  // Every value set, in order; "icon", "template", "title", "menu" in `calls`.
  std::vector<std::optional<std::string>> titles() const;
  std::vector<Raster> icons() const;
  std::vector<bool> template_flags() const;
  // The icon names set, in order (not in `calls`).
  std::vector<std::string> icon_names() const;
  // The state words set, in order (not in `calls`).
  std::vector<std::string> state_words() const;
  std::vector<Menu> menus() const;
  std::vector<std::string> calls() const;

 private:
  bool failing(const char* what) const;

  std::string id_;
  mutable std::mutex mu_;
  std::optional<Rect> rect_;
  std::vector<std::string> failing_;
  std::vector<std::optional<std::string>> titles_;
  std::vector<Raster> icons_;
  std::vector<bool> templates_;
  std::vector<std::string> icon_names_;
  std::vector<std::string> state_words_;
  std::vector<Menu> menus_;
  std::vector<std::string> calls_;
};

struct SentEvent {
  std::optional<std::string> target;  // none: every web view
  std::string event;
  std::string payload;
  bool operator==(const SentEvent&) const = default;
};

class FakeApp : public platform::App {
 public:
  explicit FakeApp(std::filesystem::path data_dir, const Clock* clock = nullptr);

  // The shell's side.
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  void emit(std::string_view event, std::string_view payload) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(
      const platform::WindowSpec& spec) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::shared_ptr<platform::TrayItem> tray_item(std::string_view id) override;
  // A new FakeTrayItem; the TrayItemSpec it was made from is kept.
  std::expected<std::shared_ptr<platform::TrayItem>, std::string> create_tray_item(
      const platform::TrayItemSpec& spec) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
  bool run_on_main(std::function<void()> fn) override;
  ShellResult open_url(std::string_view url, std::optional<std::string_view> program) override;
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override;
  std::expected<std::filesystem::path, std::string> executable_path() const override;
  bool exit(int code) override;
  ShellResult restart(const std::filesystem::path& path) override;
  std::expected<bool, std::string> confirm(const platform::Confirmation& question) override;
  const Clock& clock() const override;

  // Set-up by the test.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, bool webview = true);
  void remove_window(const std::string& label);
  std::shared_ptr<FakeTrayItem> add_tray_item(const std::string& id);
  void set_monitors(std::vector<Monitor> m);
  void fail_monitors(bool failing);
  void fail_data_dir(bool failing);
  void fail_create_window(bool failing);
  void refuse_main(bool refusing);
  // The path `executable_path` answers (else one inside a bundle next to the data folder).
  void set_executable(std::filesystem::path path);
  void refuse_exit(bool refusing);
  // The answer of the next confirmations: true quits, false keeps, none fails.
  void answer_confirm(std::optional<bool> answer);
  // Runs while a confirmation is open, before it is answered: what the member does
  // meanwhile, as the shell's own loop would deliver it.
  void while_confirming(std::function<void()> meanwhile);

  // Runs what was queued for the main thread (also what that queues); the number run.
  std::size_t drain_main();
  // The same, after waiting up to `first` of real time for something to be queued.
  std::size_t drain_main(std::chrono::milliseconds first);
  std::size_t main_queue_size() const;

  // What the code did.
  std::vector<SentEvent> events() const;
  std::vector<std::string> payloads_of(std::string_view event) const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::optional<std::string>> opened_with() const;
  std::vector<int> exit_codes() const;
  std::vector<std::filesystem::path> restarts() const;
  std::vector<platform::Confirmation> confirmations() const;
  std::vector<platform::WindowSpec> created_windows() const;
  std::vector<platform::TrayItemSpec> created_tray_items() const;
  void clear_events();

 private:
  std::filesystem::path data_dir_;
  const Clock* clock_;
  mutable std::mutex mu_;
  std::condition_variable queued_;
  std::optional<std::filesystem::path> executable_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeTrayItem>, std::less<>> trays_;
  std::vector<Monitor> monitors_{Monitor{0, 0, 1920, 1080, 1.0}};
  bool monitors_fail_ = false;
  bool data_dir_fail_ = false;
  bool create_fail_ = false;
  bool main_refused_ = false;
  bool exit_refused_ = false;
  std::optional<bool> confirm_answer_ = false;
  std::function<void()> while_confirming_;
  std::deque<std::function<void()>> main_queue_;
  std::vector<SentEvent> events_;
  std::vector<std::string> urls_;
  std::vector<std::optional<std::string>> programs_;
  std::vector<int> exits_;
  std::vector<std::filesystem::path> restarts_;
  std::vector<platform::Confirmation> confirmations_;
  std::vector<platform::WindowSpec> created_;
  std::vector<platform::TrayItemSpec> created_trays_;
};

}  // namespace vesk::test
