// One activity sample against the test session's X server and python3-dbusmock's logind on
// a private bus (target: under 1 ms; the Python mock answers slower than logind itself),
// paired with the X side alone (idle time and front app on one X connection, no bus).
#include "capture/session_fixture.h"
#include "linux/capture/x11_desktop.h"
#include "platform/capture.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vesk::capture::test_session::FakeLogind;
using vesk::platform::linux_impl::XDesktop;

void sample_against_x_alone() {
  if (!std::getenv("DISPLAY")) {
    std::fputs("DISPLAY is not set; run under scripts/with-test-session\n", stderr);
    return;
  }
  auto cap = vesk::platform::make_activity_capture();
  auto x = XDesktop::open();
  if (!x || !x->idle_seconds()) {
    std::fputs("the X server has no screen-saver extension\n", stderr);
    return;
  }
  auto spread = vesk::bench::paired(
      200, 20, [&] { benchmark::DoNotOptimize(cap->sample_activity()); },
      [&] {
        benchmark::DoNotOptimize(x->idle_seconds());
        benchmark::DoNotOptimize(x->frontmost_app());
      });
  vesk::bench::print_ratio("sample_activity / X side alone", spread);
}

void BM_SampleActivity(benchmark::State& state) {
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

// The X side alone: one X connection, no bus at all.
void BM_XSideAlone(benchmark::State& state) {
  auto x = std::getenv("DISPLAY") ? XDesktop::open() : nullptr;
  if (!x) {
    state.SkipWithError("no display; run under scripts/with-test-session");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(x->idle_seconds());
    benchmark::DoNotOptimize(x->frontmost_app());
  }
}
BENCHMARK(BM_XSideAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  FakeLogind logind;
  if (!logind.start()) {
    std::fputs("the logind mock did not start\n", stderr);
    return 1;
  }
  setenv("XDG_SESSION_ID", "bench", 1);
  if (FakeLogind::ctl({"add-session", "bench", "true"}) != 0) {
    std::fputs("the logind mock has no session\n", stderr);
    return 1;
  }
  sample_against_x_alone();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
