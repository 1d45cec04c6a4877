// persist_engine_state against the floor of writing the same bytes (write, fsync,
// rename), and the cost of one EngineView snapshot.
#include "base/time.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/session.h"

#include "temp_dir_app.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::engine;

using bench::TempDirApp;

Instant at(const char* t) { return *parse_rfc3339(t); }

// A state at its limits: a full pending queue and a full list of closed observations.
TrackingState full_state() {
  TrackingState s;
  s.member_id = "3b6f1c52-9d0e-4e7a-8a51-6f2d9c0e7b14";
  s.org_id = "org-42";
  count_active_minute(s, at("2025-03-04T09:00:00Z"));
  for (int i = 0; i < 50; ++i) {
    api::SyncRequest r;
    r.active_seconds = 1800;
    r.idle_seconds = 120;
    r.break_seconds = 0;
    r.domain = "docs.example.com";
    r.ended_at = "2025-03-04T09:30:00.000Z";
    r.page_title = "Quarterly planning - shared document";
    r.project_id = "p-7";
    r.session_id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i);
    r.started_at = "2025-03-04T09:00:00.000Z";
    r.synced_at = "2025-03-04T09:30:05.000Z";
    for (int k = 0; k < 5; ++k)
      r.observations.push_back(api::SyncObservation{"Browser", "docs.example.com", "2025-03-04T09:10:00.000Z",
                                                    std::nullopt, api::ObservationKind::active,
                                                    "Quarterly planning", std::nullopt, "2025-03-04T09:05:00.000Z"});
    s.pending_sync.push_back(std::move(r));
  }
  for (int i = 0; i < 100; ++i)
    s.pending_hints.push_back(ClosedObservation{"Browser", ObservationKind::active,
                                                at("2025-03-04T09:00:00Z") + std::chrono::minutes(i),
                                                at("2025-03-04T09:01:00Z") + std::chrono::minutes(i),
                                                "docs.example.com", "Quarterly planning - shared document"});
  s.current_hint = OpenObservation{AppIdentity{"org.example.browser", "Browser"}, ObservationKind::active,
                                   at("2025-03-04T10:40:00Z"), at("2025-03-04T10:41:00Z"), "docs.example.com",
                                   "Quarterly planning"};
  return s;
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

void floor_write(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
}

// Alternates the two so that both see the same disk; reports each and their ratio.
void BM_PersistAgainstFloor(benchmark::State& state) {
  auto app = std::make_shared<TempDirApp>();
  auto engine = *load_engine(app, nullptr);
  *engine->state.lock() = full_state();
  std::string bytes = write_tracking_state(*engine->state.lock());
  persist_engine_state(*engine);  // creates the folder
  fs::path floor_target = engine->state_path.parent_path() / "floor.json";
  using clock = std::chrono::steady_clock;
  clock::duration persist{}, floor{}, floor_dir{};
  for (auto _ : state) {
    auto t0 = clock::now();
    persist_engine_state(*engine);
    auto t1 = clock::now();
    floor_write(floor_target, bytes);
    auto t2 = clock::now();
    floor_write(floor_target, bytes);
    sync_folder(floor_target.parent_path());
    auto t3 = clock::now();
    persist += t1 - t0;
    floor += t2 - t1;
    floor_dir += t3 - t2;
    engine->changed.try_wait();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["persist_us"] = std::chrono::duration<double, std::micro>(persist).count() / n;
  state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / n;
  state.counters["ratio"] = static_cast<double>(persist.count()) / static_cast<double>(floor.count());
  // The folder flush that makes the rename itself durable is part of every save.
  state.counters["ratio_with_folder_sync"] = static_cast<double>(persist.count()) / static_cast<double>(floor_dir.count());
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PersistAgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_BuildEngineView(benchmark::State& state) {
  auto app = std::make_shared<TempDirApp>();
  auto engine = *load_engine(app, nullptr);
  {
    auto s = engine->state.lock();
    s->member_id = "3b6f1c52-9d0e-4e7a-8a51-6f2d9c0e7b14";
    s->today_date = *parse_date("2025-03-04");
    s->awaiting_start = true;
    s->last_app = AppIdentity{"org.example.browser", "Browser"};
    s->last_domain = "docs.example.com";
    s->work_day_ended_on = *parse_date("2025-03-03");
  }
  {
    auto st = engine->status.lock();
    StatusRules r;
    r.scheduleMode = api::ScheduleMode::shift;
    r.zone = "Europe/Berlin";
    r.shift_window = {at("2025-03-04T08:00:00Z"), at("2025-03-04T16:00:00Z")};
    r.nextShiftStartUtc = at("2025-03-05T08:00:00Z");
    st->rules = r;
    st->memberName = "Ann Example";
    st->orgName = "Example Ltd";
    st->minimum_version = "0.7.2";
    for (int i = 0; i < 20; ++i) st->projects.push_back({"p-" + std::to_string(i), "Project " + std::to_string(i)});
  }
  for (auto _ : state) benchmark::DoNotOptimize(build_engine_view(*engine));
}
BENCHMARK(BM_BuildEngineView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
