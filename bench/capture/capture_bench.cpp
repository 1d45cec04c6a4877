// One activity sample against the test session's X server and python3-dbusmock's logind on
// a private bus (target: under 1 ms; the Python mock answers slower than logind itself).
#include "capture/session_fixture.h"
#include "platform/capture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void BM_SampleActivity(benchmark::State& state) {
  static vesk::capture::test_session::FakeLogind logind;
  static bool ready = [] {
    if (!logind.start()) return false;
    setenv("XDG_SESSION_ID", "bench", 1);
    return vesk::capture::test_session::FakeLogind::ctl({"add-session", "bench", "true"}) == 0;
  }();
  if (!ready) {
    state.SkipWithError("the logind mock did not start");
    return;
  }
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set; run under scripts/with-test-session");
    return;
  }
  auto cap = vesk::platform::make_activity_capture();
  auto first = cap->sample_activity();
  if (first.screen_locked || !first.on_console) {
    state.SkipWithError("the session was not read");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cap->sample_activity());
}
BENCHMARK(BM_SampleActivity)->Unit(benchmark::kMicrosecond);

// The X side alone: no system bus at all (the "no session" answer).
void BM_SampleActivityNoBus(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set; run under scripts/with-test-session");
    return;
  }
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-bench-bus", 1);
  auto cap = vesk::platform::make_activity_capture();
  for (auto _ : state) benchmark::DoNotOptimize(cap->sample_activity());
  if (saved)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
BENCHMARK(BM_SampleActivityNoBus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
