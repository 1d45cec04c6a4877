// One turn of the menu-bar loop with nothing changed (snapshot, title, icon key, menu
// signature compared) and one drawing of the icon, each beside `build_engine_view` alone,
// the floor of any turn.
#include "base/time.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "platform/app.h"
#include "tray/tray_icon.h"
#include "tray/tray_loop.h"

#include "temp_dir_app.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vesk;

// A desktop with a panel in the light theme and a menu-bar item; every request succeeds
// and nothing is kept, so the turn's own work is what is measured.
class QuietWindow : public platform::Window {
 public:
  std::string label() const override { return "main"; }
  std::expected<bool, std::string> is_visible() override { return false; }
  std::expected<bool, std::string> is_focused() override { return false; }
  platform::ShellResult show() override { return {}; }
  platform::ShellResult hide() override { return {}; }
  platform::ShellResult set_focus() override { return {}; }
  platform::ShellResult order_front() override { return {}; }
  platform::ShellResult close() override { return {}; }
  std::expected<platform::PhysicalSize, std::string> outer_size() override { return platform::PhysicalSize{360, 540}; }
  platform::ShellResult set_outer_position(std::int32_t, std::int32_t) override { return {}; }
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor() override {
    return platform::Monitor{0, 0, 1920, 1080, 1};
  }
  std::expected<platform::Theme, std::string> theme() override { return platform::Theme::light; }
};

class QuietTray : public platform::TrayItem {
 public:
  std::string id() const override { return "main"; }
  std::expected<std::optional<platform::Rect>, std::string> rect() override { return std::nullopt; }
  platform::ShellResult set_title(const std::optional<std::string>&) override { return {}; }
  platform::ShellResult set_icon(const platform::Raster&) override { return {}; }
  platform::ShellResult set_icon_as_template(bool) override { return {}; }
  platform::ShellResult set_icon_name(const std::string&) override { return {}; }
  platform::ShellResult set_menu(const platform::Menu&) override { return {}; }
  platform::ShellResult set_state_words(const std::string&) override { return {}; }
};

class QuietApp : public platform::App {
 public:
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return dir_.app_data_dir(); }
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    return label == "main" ? panel_ : nullptr;
  }
  std::expected<std::shared_ptr<platform::Window>, std::string> create_window(const platform::WindowSpec&) override {
    return std::unexpected(std::string("no windows"));
  }
  std::expected<std::vector<platform::Monitor>, std::string> monitors() override {
    return std::vector<platform::Monitor>{{0, 0, 1920, 1080, 1}};
  }
  std::shared_ptr<platform::TrayItem> tray_item(std::string_view) override { return tray_; }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  bool run_on_main(std::function<void()> fn) override {
    fn();
    return true;
  }
  platform::ShellResult open_url(std::string_view, std::optional<std::string_view>) override { return {}; }
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override { return dir_.app_data_dir(); }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return std::filesystem::path("/");
  }
  bool exit(int) override { return true; }
  platform::ShellResult restart(const std::filesystem::path&) override { return {}; }

  std::shared_ptr<platform::TrayItem> tray() { return tray_; }

 private:
  bench::TempDirApp dir_;
  std::shared_ptr<platform::Window> panel_ = std::make_shared<QuietWindow>();
  std::shared_ptr<platform::TrayItem> tray_ = std::make_shared<QuietTray>();
};

// A member counting in Berlin, consent given, on a shift.
std::shared_ptr<engine::Engine> counting_engine(const std::shared_ptr<QuietApp>& app) {
  auto engine = *engine::load_engine(app, nullptr);
  const Instant now = engine->clock.wall_now();
  {
    auto s = engine->state.lock();
    s->member_id = "3b6f1c52-9d0e-4e7a-8a51-6f2d9c0e7b14";
    s->today_date = local_date(now, "Europe/Berlin");
    s->today_active_seconds = 12'345;
    s->last_active_tick_at = now;
    s->resumed_at = now;
  }
  {
    auto st = engine->status.lock();
    engine::StatusRules r;
    r.consent_ok = true;
    r.scheduleMode = api::ScheduleMode::shift;
    r.zone = "Europe/Berlin";
    st->rules = r;
    st->memberName = "Ann Example";
    st->onePerson = false;
    for (int i = 0; i < 20; ++i) st->projects.push_back({"p-" + std::to_string(i), "Project " + std::to_string(i)});
  }
  engine->session_live = true;
  return engine;
}

void BM_BuildEngineViewFloor(benchmark::State& state) {
  auto app = std::make_shared<QuietApp>();
  auto engine = counting_engine(app);
  for (auto _ : state) benchmark::DoNotOptimize(engine::build_engine_view(*engine));
}
BENCHMARK(BM_BuildEngineViewFloor)->Unit(benchmark::kMicrosecond);

void BM_TrayTurnNothingChanged(benchmark::State& state) {
  auto app = std::make_shared<QuietApp>();
  auto engine = counting_engine(app);
  tray::TrayLoop loop(app, app->tray(), engine, engine->clock.mono_now(), tray::normal_icon_key(false));
  tray::tray_turn(loop);  // the first turn sets the title and builds the menu
  for (auto _ : state) benchmark::DoNotOptimize(tray::tray_turn(loop));
}
BENCHMARK(BM_TrayTurnNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_DrawTrayIcon(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tray::draw_tray_icon(tray::IconState::signed_out, tray::kMarkDark, false));
}
BENCHMARK(BM_DrawTrayIcon)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
