// persist_engine_state against the floor of the same durability (write, fsync, rename,
// fsync of the folder) for the same bytes, at three sizes of state; and the cost of one
// EngineView snapshot.
#include "base/memory.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/session.h"
#include "support/fake_service.h"
#include "support/test_base_url.h"

#include "paired.h"
#include "temp_dir_app.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::engine;

using bench::TempDirApp;

Instant at(const char* t) { return *parse_rfc3339(t); }

api::SyncRequest queued_stretch(int i) {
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
                                                  std::nullopt, api::ObservationKind::active, "Quarterly planning",
                                                  std::nullopt, "2025-03-04T09:05:00.000Z"});
  return r;
}

// A state of at least `bytes` bytes on disk: closed observations first, then queued stretches.
TrackingState state_of_size(std::size_t bytes) {
  TrackingState s;
  s.member_id = "3b6f1c52-9d0e-4e7a-8a51-6f2d9c0e7b14";
  s.org_id = "org-42";
  count_active_minute(s, at("2025-03-04T09:00:00Z"));
  s.current_hint = OpenObservation{AppIdentity{"org.example.browser", "Browser"},
                                   ObservationKind::active,
                                   at("2025-03-04T10:40:00Z"),
                                   at("2025-03-04T10:41:00Z"),
                                   "docs.example.com",
                                   "Quarterly planning"};
  for (int i = 0; write_tracking_state(s).size() < bytes; ++i) {
    if (s.pending_hints.size() < 100)
      s.pending_hints.push_back(ClosedObservation{"Browser", ObservationKind::active,
                                                  at("2025-03-04T09:00:00Z") + std::chrono::minutes(i),
                                                  at("2025-03-04T09:01:00Z") + std::chrono::minutes(i),
                                                  "docs.example.com", "Quarterly planning - shared document"});
    else
      s.pending_sync.push_back(queued_stretch(i));
  }
  return s;
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// What any crash-safe replacement of the file costs at least.
void floor_write(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
  sync_folder(target.parent_path());
}

void compare_save_with_floor() {
  for (std::size_t size : {2u * 1024u, 27u * 1024u, 126u * 1024u}) {
    auto app = std::make_shared<TempDirApp>();
    auto engine = *load_engine(app, nullptr);
    *engine->state.lock() = state_of_size(size);
    const std::string bytes = write_tracking_state(*engine->state.lock());
    persist_engine_state(*engine);  // makes the folder
    const fs::path floor_target = engine->state_path.parent_path() / "floor.json";
    floor_write(floor_target, bytes);
    auto spread = bench::paired(
        60, 5,
        [&] {
          persist_engine_state(*engine);
          engine->changed.try_wait();
        },
        [&] { floor_write(floor_target, bytes); });
    bench::print_ratio("save / same-durability floor, " + std::to_string(bytes.size() / 1024) + " KB", spread);
    // The part of the save that is not the disk's: the copy of the state and its text.
    const TrackingState copy = *engine->state.lock();
    auto text = bench::paired(
        60, 20, [&] { benchmark::DoNotOptimize(write_tracking_state(TrackingState(copy))); },
        [&] { benchmark::DoNotOptimize(std::string(bytes)); });
    std::printf("  copy and text of the state: %.1f us (a plain copy of its bytes: %.1f us)\n", text.a_median_us,
                text.b_median_us);
  }
}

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

int main(int argc, char** argv) {
  vesk::limit_malloc_arenas();
  // Nothing here should reach a service; if anything does, it is the loopback fake.
  vesk::test::FakeService service;
  vesk::test::set_base_url(service.url());
  compare_save_with_floor();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
