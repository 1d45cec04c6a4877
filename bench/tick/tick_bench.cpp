// One minute's accounting (target: under 50 us); one whole tick with its save against the
// save alone on the same engine, interleaved (target: within twice the save); and the
// resident memory over 10,000 ticks (goal: within 2 MB).
#include "base/memory.h"
#include "base/runtime.h"
#include "counting/tick_loop.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "engine/tick.h"
#include "platform/secret_store.h"
#include "support/fake_service.h"
#include "support/test_base_url.h"

#include "paired.h"
#include "temp_dir_app.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::engine;

Instant at(const char* t) { return *parse_rfc3339(t); }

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
  explicit TickEngine(const char* parent = "/tmp") {
    auto e = load_engine(std::make_shared<TempDirApp>(parent), std::make_shared<FixedCapture>(),
                         EngineEnv{&clock, &system_entropy(), &store});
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

void tick_once(TickEngine& t, const SignInStamp& stamp) {
  std::promise<void> done;
  boost::asio::co_spawn(runtime().executor(), counting::run_tick(t.engine, stamp),
                        [&](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
}

SignInStamp stamp_of(TickEngine& t) {
  auto st = t.engine->state.lock();
  return capture_sign_in(*st, t.engine->status);
}

// Sample, token read and tab read on the blocking pool, the accounting and the save,
// against the save alone of the same engine.
void compare_tick_with_save() {
  TickEngine t;
  const SignInStamp stamp = stamp_of(t);
  tick_once(t, stamp);
  auto spread = bench::paired(
      100, 5, [&] { tick_once(t, stamp); }, [&] { persist_engine_state(*t.engine); });
  if (t.engine->state.lock()->today_active_seconds == 0) std::fputs("the ticks counted nothing\n", stderr);
  bench::print_ratio("run_tick / persist_engine_state (same engine)", spread);
}

void resident_over_ticks() {
  // Memory, not the disk, is measured here: ten thousand saves to a disk take minutes.
  TickEngine t(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  const SignInStamp stamp = stamp_of(t);
  constexpr int kTicks = 10'000;
  for (int i = 0; i < 100; ++i) tick_once(t, stamp);
  const std::size_t start = resident_bytes();
  for (int i = 100; i < kTicks; ++i) tick_once(t, stamp);
  const std::size_t end = resident_bytes();
  std::printf("resident memory over %d ticks: %.1f MB -> %.1f MB (growth %.2f MB)\n", kTicks, start / 1e6, end / 1e6,
              (static_cast<double>(end) - static_cast<double>(start)) / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vesk::limit_malloc_arenas();
  // Whatever the ticks send (status steps, stretches) reaches the loopback fake.
  vesk::test::FakeService service;
  vesk::test::set_base_url(service.url());
  compare_tick_with_save();
  resident_over_ticks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
