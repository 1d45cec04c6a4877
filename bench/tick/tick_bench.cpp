// One minute's accounting (target: under 50 us), and one whole tick with its save against
// the save alone (target: within twice the save).
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "engine/tick.h"
#include "counting/tick_loop.h"
#include "platform/secret_store.h"
#include "sync/tokens.h"

#include "temp_dir_app.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::engine;

Instant at(const char* t) { return *parse_rfc3339(t); }

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

const capture::AppIdentity kChrome{"com.google.chrome", "Google Chrome"};

using bench::TempDirApp;

// The same minute every time, so no gap, day change or status step interferes.
class StillClock : public Clock {
 public:
  MonoTime mono_now() const override { return MonoTime{std::chrono::hours(1000)}; }
  Instant wall_now() const override { return at("2025-03-04T10:00:00Z"); }
};

class OneToken : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretStoreError> read(std::string_view,
                                                                             std::string_view) override {
    return std::optional<std::string>("eyJleHAiOjQxMDI0NDQ4MDAwMDB9.signature");
  }
  std::expected<void, platform::SecretStoreError> store(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  std::expected<void, platform::SecretStoreError> remove(std::string_view, std::string_view) override { return {}; }
};

class FixedCapture : public capture::ActivityCapture {
 public:
  capture::ActivitySample sample_activity() override {
    capture::ActivitySample s;
    s.front_app = kChrome;
    s.idle_seconds = 3;
    s.on_console = true;
    return s;
  }
  void watch_system_events(capture::SystemEventHandler) override {}
  capture::BrowserRead read_browser_tab(const capture::AppIdentity&) override {
    return capture::BrowserTab{"https://www.docs.example.com/d/1", "Quarterly planning", capture::PrivateFlag::no};
  }
};

// A member mid-morning in an open manual day, with a full list of closed observations.
TrackingState morning_state() {
  TrackingState s;
  s.member_id = "3b6f1c52-9d0e-4e7a-8a51-6f2d9c0e7b14";
  s.today_date = *parse_date("2025-03-04");
  s.manual_work_day_active = true;
  s.work_day_started_at = at("2025-03-04T08:00:00Z");
  s.resumed_at = at("2025-03-04T08:00:00Z");
  s.last_activity_at = at("2025-03-04T09:59:00Z");
  for (int i = 0; i < 100; ++i) {
    s.current_hint = OpenObservation{{"app" + std::to_string(i), "App " + std::to_string(i)},
                                     ObservationKind::active,
                                     at("2025-03-04T08:00:00Z"),
                                     at("2025-03-04T08:01:00Z"),
                                     "site.example",
                                     "A page title"};
    close_observation(s);
  }
  count_active_minute(s, at("2025-03-04T09:00:00Z"));
  return s;
}

StatusRules manual_rules() {
  StatusRules r;
  r.consent_ok = true;
  r.scheduleMode = api::ScheduleMode::manual;
  r.zone = "Europe/Berlin";
  r.trackingBlocklist = {"bank.example", "health.example", "mail.example"};
  r.excluded_app_ids = {"com.example.password-manager"};
  r.review_after_seconds = 10 * 3600;
  return r;
}

void BM_AccountTick(benchmark::State& state) {
  TrackingState s = morning_state();
  TickInput in;
  in.token_present = true;
  in.token_expiry_ms = 4102444800000;
  in.status = manual_rules();
  in.sample.front_app = kChrome;
  in.sample.idle_seconds = 3;
  in.sample.on_console = true;
  in.sample.browser_page = BrowserPage{"docs.example.com", "Quarterly planning"};
  in.now = at("2025-03-04T10:00:00Z");
  for (auto _ : state) {
    auto out = account_tick(s, in);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AccountTick);

struct TickEngine {
  TickEngine() {
    auto e = load_engine(std::make_shared<TempDirApp>(), std::make_shared<FixedCapture>(), EngineEnv{&clock, &system_entropy(), &store});
    if (!e) std::abort();
    engine = *e;
    *engine->state.lock() = morning_state();
    engine->status.lock()->rules = manual_rules();
    engine->settings.lock()->browserExplainerAcknowledged = true;
    engine->session_live = true;
  }
  StillClock clock;
  OneToken store;
  std::shared_ptr<Engine> engine;
};

rt::Runtime& runtime() {
  static auto* r = new rt::Runtime(2);
  return *r;
}

void BM_PersistAlone(benchmark::State& state) {
  TickEngine t;
  for (auto _ : state) persist_engine_state(*t.engine);
}
BENCHMARK(BM_PersistAlone)->Unit(benchmark::kMicrosecond);

// Sample, token read and tab read on the blocking pool, the accounting and the save.
void BM_RunTick(benchmark::State& state) {
  TickEngine t;
  SignInStamp stamp;
  {
    auto st = t.engine->state.lock();
    stamp = capture_sign_in(*st, t.engine->status);
  }
  const std::size_t rss_before = resident_bytes();
  for (auto _ : state) {
    std::promise<void> done;
    boost::asio::co_spawn(runtime().executor(), counting::run_tick(t.engine, stamp), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }
  if (t.engine->state.lock()->today_active_seconds == 0) state.SkipWithError("the ticks counted nothing");
  // Resident memory should not grow with the number of ticks.
  state.counters["rss_growth_kib"] =
      static_cast<double>(resident_bytes() > rss_before ? resident_bytes() - rss_before : 0) / 1024.0;
}
BENCHMARK(BM_RunTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
