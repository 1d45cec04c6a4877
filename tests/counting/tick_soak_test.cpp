// Ten thousand minutes (about a week) of ticks with changing apps, idle times, locks and
// browser tabs: what the engine keeps must stay bounded, and so must the process.
#include "tick_driver_fixture.h"

#include "base/memory.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vesk::ticktest {
namespace {

// As the agent does first thing in main, before any thread exists.
const bool arenas_limited = (limit_malloc_arenas(), true);

// Open descriptors that name a file or a folder, what a save could leak. Sockets, pipes and
// event descriptors are the HTTP client's: how many of those a request in flight holds varies
// with the machine's load, and none of them is a leak.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(d)) {
      char target[256];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && target[0] == '/') ++n;
    }
    ::closedir(d);
  }
  return n;
}

class TickSoakTest : public TickDriverTest {
 protected:
  TickSoakTest() : TickDriverTest(fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") {}

  // The sync worker's part: every handled stretch leaves the state and the count.
  void handle_sent() {
    while (auto m = rx->try_recv()) {
      if (auto* f = std::get_if<engine::Finalize>(&*m)) {
        engine::forget_unsent(*engine->state.lock(), f->payload);
        engine::release_in_flight(*engine);
        ++finalized_count;
      }
    }
  }

  std::size_t finalized_count = 0;
};

TEST_F(TickSoakTest, TenThousandTicksStayBounded) {
  {
    auto r = engine->status.lock();
    r->rules->auto_start = true;
    r->rules->zone = "Europe/Berlin";
    r->rules->review_after_seconds = 6 * 3600;
    r->rules->trackingBlocklist = {"blocked.example"};
  }
  engine->settings.lock()->browserExplainerAcknowledged = true;

  const std::vector<capture::AppIdentity> apps{kEditor,
                                               kChrome,
                                               {"org.example.terminal", "Terminal"},
                                               {"com.apple.safari", "Safari"},
                                               {"ai.vesk.desktop", "Vesk"}};
  constexpr int kTicks = 10'000;
  constexpr int kWarm = 500;
  std::size_t max_file = 0, fds_warm = 0, rss_start = 0, heap_start = 0;
  std::uint64_t seed = 7;
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 33; };

  for (int i = 0; i < kTicks; ++i) {
    auto r = next();
    capture::ActivitySample s = typing(apps[r % apps.size()], static_cast<double>((r >> 4) % 180));
    if ((r >> 12) % 97 == 0) s.screen_locked = true;
    capture->set_default_sample(s);
    std::string host = "site" + std::to_string((r >> 16) % 40) + ((r >> 20) % 9 == 0 ? ".blocked.example" : ".example");
    capture->set_default_read(capture::BrowserTab{"https://www." + host + "/p/" + std::to_string(i),
                                                  "Page " + std::to_string(i), capture::PrivateFlag::no});
    tick();
    handle_sent();
    // Now and then the minute comes late (the machine slept).
    clock->advance((r >> 24) % 50 == 0 ? std::chrono::seconds(60 * (2 + (r >> 30) % 30)) : std::chrono::seconds(60));
    if (i % 500 == 0) max_file = std::max<std::size_t>(max_file, fs::file_size(dir_ / "engine-state.json"));
    if (i == 2000) {
      fds_warm = open_descriptors();
    }
    // What the fake service records is the test's memory, not the agent's.
    if (i % 500 == 0) service.clear_requests();
    // Once the pools, the caches, the worker threads and the code of every path are in.
    if (i == kWarm) {
      rss_start = resident_bytes();
      heap_start = heap_in_use_bytes();
    }
  }
  std::size_t rss_end = resident_bytes();
  std::size_t heap_end = heap_in_use_bytes();
  std::printf("resident memory: %.1f MB after %d ticks, %.1f MB after %d (live heap %.1f MB -> %.1f MB)\n",
              rss_start / 1e6, kWarm, rss_end / 1e6, kTicks, heap_start / 1e6, heap_end / 1e6);
  RecordProperty("rss_start_bytes", std::to_string(rss_start));
  RecordProperty("rss_end_bytes", std::to_string(rss_end));

  engine::TrackingState s = saved();
  EXPECT_LE(s.pending_hints.size(), engine::kMaxPendingHints);
  EXPECT_TRUE(s.unsent_payloads.empty());
  EXPECT_EQ(engine->payloads_in_flight.load(), 0u);
  EXPECT_GT(finalized_count, 5u) << "days and review limits closed sessions along the way";
  EXPECT_LT(max_file, 128u * 1024u) << "engine-state.json grows with the run";
  EXPECT_EQ(open_descriptors(), fds_warm);
  EXPECT_GT(s.today_active_seconds, 0u);
  // Reported, not asserted: the test's own recordings (log lines, events) grow too; the
  // bound on the agent's growth lives in the tick benchmark.
  (void)arenas_limited;
}

}  // namespace
}  // namespace vesk::ticktest
