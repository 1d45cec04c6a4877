// A process that ends while its blocking pool is still at work. The pool's threads read
// the member's token (from the Secret Service and from an engine without a store), log
// through a sink that owns memory, read the clocks, draw entropy and render a result page,
// and main returns meanwhile, so the exit handlers run under them. Says "working" once
// every thread has been round once.
//   exit_agent DIR
#include "auth/result_page.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/runtime.h"
#include "engine/engine.h"
#include "platform/secret_store.h"
#include "support/folder_app.h"
#include "sync/tokens.h"

#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace vesk;

namespace {

constexpr int kWorkers = 4;
// Trivially destructible, so it outlives main as the workers need.
std::atomic<int> started{0};

void work(std::shared_ptr<engine::Engine> e) {
  bool first_round_done = false;
  for (;;) {
    (void)sync::read_member_token(*e, "member-exit");
    log_line("exit test: still working");
    (void)system_clock().wall_now();
    std::array<std::uint8_t, 16> bytes{};
    (void)system_entropy().fill(bytes);
    (void)auth::build_font_css();
    if (!first_round_done) {
      first_round_done = true;
      started.fetch_add(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // A sink whose state is on the heap: were the sink destroyed at exit, a late line would
  // touch freed memory.
  auto lines = std::make_shared<std::atomic<long>>(0);
  (void)set_log_sink([lines](std::string_view) { lines->fetch_add(1); });
  const std::filesystem::path dir = argv[1];
  auto with_store = engine::load_engine(std::make_shared<test::FolderApp>(dir / "with-store"), nullptr,
                                        engine::EngineEnv{.secrets = &platform::system_secret_store()});
  auto without_store = engine::load_engine(std::make_shared<test::FolderApp>(dir / "without-store"), nullptr);
  if (!with_store || !without_store) return 3;
  for (int i = 0; i < kWorkers; ++i)
    boost::asio::post(rt::blocking_pool(), [e = i % 2 ? *with_store : *without_store] { work(e); });
  for (int i = 0; i < 100000 && started.load() < kWorkers; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (started.load() < kWorkers) return 4;
  std::puts("working");
  std::fflush(stdout);
  return 0;
}
