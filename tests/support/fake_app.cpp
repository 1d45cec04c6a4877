#include "support/fake_app.h"

#include <algorithm>

namespace vesk::test {

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void set_listed(std::vector<std::string>& names, const std::string& name, bool on) {
  std::erase(names, name);
  if (on) names.push_back(name);
}

std::unexpected<std::string> failed(std::string_view what) { return std::unexpected(std::string(what) + " failed"); }

}  // namespace

FakeWindow::FakeWindow(std::string label, bool webview) : label_(std::move(label)), webview_(webview) {}

std::expected<void, std::string> FakeWindow::request(const char* name) {
  calls_.emplace_back(name);
  if (listed(failing_, name)) return failed(name);
  return {};
}

std::expected<bool, std::string> FakeWindow::is_visible() {
  std::lock_guard g(mu_);
  if (listed(failing_, "is_visible")) return failed("is_visible");
  return visible_;
}

std::expected<bool, std::string> FakeWindow::is_focused() {
  std::lock_guard g(mu_);
  if (listed(failing_, "is_focused")) return failed("is_focused");
  return focused_;
}

ShellResult FakeWindow::show() {
  std::lock_guard g(mu_);
  auto r = request("show");
  if (r) visible_ = true, closed_ = false;
  return r;
}

ShellResult FakeWindow::hide() {
  std::lock_guard g(mu_);
  auto r = request("hide");
  if (r) visible_ = false, focused_ = false;
  return r;
}

ShellResult FakeWindow::set_focus() {
  std::lock_guard g(mu_);
  auto r = request("focus");
  if (r) focused_ = true;
  return r;
}

ShellResult FakeWindow::order_front() {
  std::lock_guard g(mu_);
  auto r = request("order_front");
  if (r) visible_ = true;
  return r;
}

ShellResult FakeWindow::close() {
  std::lock_guard g(mu_);
  auto r = request("close");
  if (r) closed_ = true, visible_ = false;
  return r;
}

std::expected<PhysicalSize, std::string> FakeWindow::outer_size() {
  std::lock_guard g(mu_);
  if (listed(failing_, "outer_size")) return failed("outer_size");
  return size_;
}

ShellResult FakeWindow::set_outer_position(std::int32_t x, std::int32_t y) {
  std::lock_guard g(mu_);
  auto r = request("move");
  if (r) position_ = {x, y};
  return r;
}

std::expected<std::optional<Monitor>, std::string> FakeWindow::current_monitor() {
  std::lock_guard g(mu_);
  if (listed(failing_, "current_monitor")) return failed("current_monitor");
  return monitor_;
}

std::expected<Theme, std::string> FakeWindow::theme() {
  std::lock_guard g(mu_);
  if (listed(failing_, "theme")) return failed("theme");
  return theme_;
}

void FakeWindow::set_visible(bool v) {
  std::lock_guard g(mu_);
  visible_ = v;
}
void FakeWindow::set_focused(bool f) {
  std::lock_guard g(mu_);
  focused_ = f;
}
void FakeWindow::set_size(PhysicalSize s) {
  std::lock_guard g(mu_);
  size_ = s;
}
void FakeWindow::set_monitor(std::optional<Monitor> m) {
  std::lock_guard g(mu_);
  monitor_ = m;
}
void FakeWindow::set_theme(Theme t) {
  std::lock_guard g(mu_);
  theme_ = t;
}
void FakeWindow::fail(const std::string& what, bool failing) {
  std::lock_guard g(mu_);
  set_listed(failing_, what, failing);
}
std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}
std::size_t FakeWindow::count(std::string_view call) const {
  std::lock_guard g(mu_);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}
std::optional<std::pair<std::int32_t, std::int32_t>> FakeWindow::position() const {
  std::lock_guard g(mu_);
  return position_;
}
bool FakeWindow::visible() const {
  std::lock_guard g(mu_);
  return visible_;
}
bool FakeWindow::focused() const {
  std::lock_guard g(mu_);
  return focused_;
}
bool FakeWindow::closed() const {
  std::lock_guard g(mu_);
  return closed_;
}

bool FakeTrayItem::failing(const char* what) const { return listed(failing_, what); }

std::expected<std::optional<Rect>, std::string> FakeTrayItem::rect() {
  std::lock_guard g(mu_);
  if (failing("rect")) return failed("rect");
  return rect_;
}

ShellResult FakeTrayItem::set_title(const std::optional<std::string>& title) {
  std::lock_guard g(mu_);
  calls_.emplace_back("title");
  if (failing("title")) return failed("title");
  titles_.push_back(title);
  return {};
}

ShellResult FakeTrayItem::set_icon(const Raster& icon) {
  std::lock_guard g(mu_);
  calls_.emplace_back("icon");
  if (failing("icon")) return failed("icon");
  icons_.push_back(icon);
  return {};
}

ShellResult FakeTrayItem::set_icon_as_template(bool is_template) {
  std::lock_guard g(mu_);
  calls_.emplace_back("template");
  if (failing("template")) return failed("template");
  templates_.push_back(is_template);
  return {};
}

ShellResult FakeTrayItem::set_icon_name(const std::string& name) {
  std::lock_guard g(mu_);
  icon_names_.push_back(name);
  return {};
}

ShellResult FakeTrayItem::set_state_words(const std::string& words) {
  std::lock_guard g(mu_);
  state_words_.push_back(words);
  return {};
}

ShellResult FakeTrayItem::set_menu(const Menu& menu) {
  std::lock_guard g(mu_);
  calls_.emplace_back("menu");
  if (failing("menu")) return failed("menu");
  menus_.push_back(menu);
  return {};
}

void FakeTrayItem::set_rect(std::optional<Rect> r) {
  std::lock_guard g(mu_);
  rect_ = r;
}
void FakeTrayItem::fail(const std::string& what, bool on) {
  std::lock_guard g(mu_);
  set_listed(failing_, what, on);
}
std::vector<std::optional<std::string>> FakeTrayItem::titles() const {
  std::lock_guard g(mu_);
  return titles_;
}
std::vector<Raster> FakeTrayItem::icons() const {
  std::lock_guard g(mu_);
  return icons_;
}
std::vector<bool> FakeTrayItem::template_flags() const {
  std::lock_guard g(mu_);
  return templates_;
}
std::vector<std::string> FakeTrayItem::icon_names() const {
  std::lock_guard g(mu_);
  return icon_names_;
}
std::vector<std::string> FakeTrayItem::state_words() const {
  std::lock_guard g(mu_);
  return state_words_;
}
std::vector<Menu> FakeTrayItem::menus() const {
  std::lock_guard g(mu_);
  return menus_;
}
std::vector<std::string> FakeTrayItem::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

FakeApp::FakeApp(std::filesystem::path data_dir, const Clock* clock)
    : data_dir_(std::move(data_dir)), clock_(clock ? clock : &system_clock()) {}

std::expected<std::filesystem::path, std::string> FakeApp::app_data_dir() const {
  std::lock_guard g(mu_);
  if (data_dir_fail_) return std::unexpected(std::string("no home folder"));
  return data_dir_;
}

void FakeApp::emit(std::string_view event, std::string_view payload) {
  std::lock_guard g(mu_);
  events_.push_back({std::nullopt, std::string(event), std::string(payload)});
}

void FakeApp::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  std::lock_guard g(mu_);
  events_.push_back({std::string(label), std::string(event), std::string(payload)});
}

std::shared_ptr<platform::Window> FakeApp::window(std::string_view label) {
  std::lock_guard g(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->closed()) return nullptr;
  return it->second;
}

std::expected<std::shared_ptr<platform::Window>, std::string> FakeApp::create_window(const platform::WindowSpec& spec) {
  std::lock_guard g(mu_);
  created_.push_back(spec);
  if (create_fail_) return std::unexpected(std::string("window creation failed"));
  auto w = std::make_shared<FakeWindow>(spec.label);
  w->set_visible(true);
  w->set_focused(true);
  windows_[spec.label] = w;
  return w;
}

std::expected<std::vector<Monitor>, std::string> FakeApp::monitors() {
  std::lock_guard g(mu_);
  if (monitors_fail_) return std::unexpected(std::string("monitors failed"));
  return monitors_;
}

std::shared_ptr<platform::TrayItem> FakeApp::tray_item(std::string_view id) {
  std::lock_guard g(mu_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<platform::TrayItem>, std::string> FakeApp::create_tray_item(
    const platform::TrayItemSpec& spec) {
  std::lock_guard g(mu_);
  if (trays_.contains(spec.id)) return std::unexpected("a menu-bar item \"" + spec.id + "\" exists already");
  auto t = std::make_shared<FakeTrayItem>(spec.id);
  trays_[spec.id] = t;
  created_trays_.push_back(spec);
  return t;
}

std::vector<platform::TrayItemSpec> FakeApp::created_tray_items() const {
  std::lock_guard g(mu_);
  return created_trays_;
}

bool FakeApp::run_on_main(std::function<void()> fn) {
  std::lock_guard g(mu_);
  if (main_refused_) return false;
  main_queue_.push_back(std::move(fn));
  queued_.notify_all();
  return true;
}

ShellResult FakeApp::open_url(std::string_view url, std::optional<std::string_view> program) {
  std::lock_guard g(mu_);
  urls_.emplace_back(url);
  programs_.push_back(program ? std::optional<std::string>(std::string(*program)) : std::nullopt);
  return {};
}

std::expected<std::filesystem::path, std::string> FakeApp::app_cache_dir() const {
  return data_dir_.parent_path() / "cache";
}

std::expected<std::filesystem::path, std::string> FakeApp::executable_path() const {
  std::lock_guard g(mu_);
  if (executable_) return *executable_;
  return data_dir_.parent_path() / "Vesk.app/Contents/MacOS/vesk";
}

void FakeApp::set_executable(std::filesystem::path path) {
  std::lock_guard g(mu_);
  executable_ = std::move(path);
}

bool FakeApp::exit(int code) {
  std::lock_guard g(mu_);
  exits_.push_back(code);
  return !exit_refused_;
}

ShellResult FakeApp::restart(const std::filesystem::path& path) {
  std::lock_guard g(mu_);
  restarts_.push_back(path);
  return {};
}

std::expected<bool, std::string> FakeApp::confirm(const platform::Confirmation& question) {
  std::function<void()> meanwhile;
  {
    std::lock_guard g(mu_);
    meanwhile = while_confirming_;
  }
  if (meanwhile) meanwhile();
  std::lock_guard g(mu_);
  confirmations_.push_back(question);
  if (!confirm_answer_) return std::unexpected(std::string("no dialog"));
  return *confirm_answer_;
}

const Clock& FakeApp::clock() const { return *clock_; }

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label, bool webview) {
  std::lock_guard g(mu_);
  auto w = std::make_shared<FakeWindow>(label, webview);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard g(mu_);
  windows_.erase(label);
}

std::shared_ptr<FakeTrayItem> FakeApp::add_tray_item(const std::string& id) {
  std::lock_guard g(mu_);
  auto t = std::make_shared<FakeTrayItem>(id);
  trays_[id] = t;
  return t;
}

void FakeApp::set_monitors(std::vector<Monitor> m) {
  std::lock_guard g(mu_);
  monitors_ = std::move(m);
}
void FakeApp::fail_monitors(bool failing) {
  std::lock_guard g(mu_);
  monitors_fail_ = failing;
}
void FakeApp::fail_data_dir(bool failing) {
  std::lock_guard g(mu_);
  data_dir_fail_ = failing;
}
void FakeApp::fail_create_window(bool failing) {
  std::lock_guard g(mu_);
  create_fail_ = failing;
}
void FakeApp::refuse_main(bool refusing) {
  std::lock_guard g(mu_);
  main_refused_ = refusing;
}
void FakeApp::refuse_exit(bool refusing) {
  std::lock_guard g(mu_);
  exit_refused_ = refusing;
}
void FakeApp::answer_confirm(std::optional<bool> answer) {
  std::lock_guard g(mu_);
  confirm_answer_ = answer;
}

void FakeApp::while_confirming(std::function<void()> meanwhile) {
  std::lock_guard g(mu_);
  while_confirming_ = std::move(meanwhile);
}

std::size_t FakeApp::drain_main() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard g(mu_);
      if (main_queue_.empty()) return ran;
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::size_t FakeApp::drain_main(std::chrono::milliseconds first) {
  {
    std::unique_lock g(mu_);
    queued_.wait_for(g, first, [&] { return !main_queue_.empty(); });
  }
  return drain_main();
}

std::size_t FakeApp::main_queue_size() const {
  std::lock_guard g(mu_);
  return main_queue_.size();
}

std::vector<SentEvent> FakeApp::events() const {
  std::lock_guard g(mu_);
  return events_;
}
std::vector<std::string> FakeApp::payloads_of(std::string_view event) const {
  std::lock_guard g(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}
std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard g(mu_);
  return urls_;
}
std::vector<std::optional<std::string>> FakeApp::opened_with() const {
  std::lock_guard g(mu_);
  return programs_;
}
std::vector<int> FakeApp::exit_codes() const {
  std::lock_guard g(mu_);
  return exits_;
}
std::vector<std::filesystem::path> FakeApp::restarts() const {
  std::lock_guard g(mu_);
  return restarts_;
}
std::vector<platform::Confirmation> FakeApp::confirmations() const {
  std::lock_guard g(mu_);
  return confirmations_;
}
std::vector<platform::WindowSpec> FakeApp::created_windows() const {
  std::lock_guard g(mu_);
  return created_;
}
void FakeApp::clear_events() {
  std::lock_guard g(mu_);
  events_.clear();
}

}  // namespace vesk::test
