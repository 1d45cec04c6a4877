// A stand-in for the agent process in the crash test.
//   crash_agent close DIR URL MEMBER   closes a stretch of an open session, hands it to the
//                                      sync channel (no worker takes it), says "closed" and
//                                      waits to be killed
//   crash_agent post DIR URL MEMBER    starts the sync worker, waits until every kept
//                                      stretch is handled, says "posted" and exits
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "support/folder_app.h"
#include "support/test_base_url.h"
#include "sync/sync_worker.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace vesk;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  test::set_base_url(argv[3]);
  const std::string member = argv[4];
  auto loaded = engine::load_engine(std::make_shared<test::FolderApp>(argv[2]), nullptr,
                                    engine::EngineEnv{.secrets = &platform::system_secret_store()});
  if (!loaded) return 3;
  auto e = *loaded;

  if (mode == "close") {
    std::optional<engine::SessionPayload> payload;
    {
      auto st = e->state.lock();
      st->member_id = member;
      st->session_id = "0000c0de-0000-4000-8000-000000000000";
      st->session_started_at = *parse_rfc3339("2026-01-05T08:00:00Z");
      st->session_active_seconds = 1800;
      payload = engine::build_sync_payload(*st, *parse_rfc3339("2026-01-05T08:30:00Z"));
      if (payload) engine::keep_unsent(*st, *payload);
    }
    engine::persist_engine_state(*e);
    if (!payload) return 4;
    engine::send_finalize(*e, *payload);
    std::puts("closed");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }

  if (mode == "post") {
    rt::Runtime runtime(2);
    if (!sync::start_sync_worker(runtime.executor(), e)) return 5;
    for (int i = 0; i < 2000; ++i) {
      // Done once the file no longer keeps the stretch: exiting earlier would stop the
      // worker between its post and its save, which is a crash of its own.
      auto saved = read_file(std::filesystem::path(argv[2]) / "engine-state.json");
      if (e->state.lock()->unsent_payloads.empty() && saved &&
          saved->find("\"unsent_payloads\"") == std::string::npos) {
        std::puts("posted");
        std::fflush(stdout);
        ::_exit(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::_exit(6);
  }
  return 2;
}
