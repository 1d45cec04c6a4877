// Runs a short-lived child with piped output under a hard deadline.
#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {

struct ScriptRun {
  enum class Outcome { exited, spawn_failed, wait_failed, timed_out };
  Outcome outcome = Outcome::exited;
  int wait_status = 0;   // as waitpid reports it, when exited
  std::string error;     // the system error, for spawn_failed and wait_failed
  std::string out;       // standard output, at most `cap` bytes
  std::string err;       // standard error, at most `cap` bytes
  bool out_truncated = false;
};

struct ScriptLimits {
  std::chrono::nanoseconds deadline = std::chrono::seconds(2);
  std::chrono::nanoseconds poll_step = std::chrono::milliseconds(25);
  std::size_t cap = std::size_t{1} << 20;
};

// `argv[0]` is the program's path, run as is (no search, no shell). Standard input is
// /dev/null; no other descriptor of this process reaches the child. The child is always
// reaped and both pipes closed before this returns.
ScriptRun run_script(const std::vector<std::string>& argv, const Clock& clock,
                     const ScriptLimits& limits = {});

}  // namespace vesk::platform::linux_impl
