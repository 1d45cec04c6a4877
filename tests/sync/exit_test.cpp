// The agent's process may end while blocking work still runs: nothing that work reaches
// (the token stores, the log sink, the clocks, the entropy, the result page's faces) may be
// destroyed by the exit handlers. The sanitizer build turns any late touch into a failure.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ExitWhileWorking, TheProcessEndsCleanlyWhileThePoolStillWorks) {
  char tmpl[] = "/tmp/vesk-exit-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // The fault showed in a fraction of runs; each run is short.
  for (int run = 0; run < 10; ++run) {
    auto [code, out] = vesk::test::run({VESK_EXIT_AGENT, dir.string()});
    EXPECT_EQ(out, "working\n") << "run " << run;
    EXPECT_EQ(code, 0) << "run " << run << " did not end cleanly";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
