// The one way this program starts another: posix_spawn of an argument vector, never a
// shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {

// The child's standard descriptors; -1 leaves ours in place.
struct SpawnIo {
  bool null_stdin = false;  // standard input from /dev/null
  int out = -1;             // duplicated onto standard output
  int err = -1;             // duplicated onto standard error
};

// Starts `argv` (`argv[0]` the program's path, run as is: no search, no shell) with no
// descriptor of ours beyond the standard three, an empty signal mask and SIGPIPE at its
// default. The child's pid, or the error code of the failed start.
[[nodiscard]] std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnIo& io = {});

// Waits up to `limit` for the child `pid` to end: success for an exit with status 0, else
// "{name} exited with status {n}" or "{name} ended by signal {n}"; nothing while it still runs.
std::optional<std::expected<void, std::string>> wait_for_end(pid_t pid, const std::string& name,
                                                             std::chrono::milliseconds limit);

// Runs `argv` as spawn_process does, standard input from /dev/null, and waits for its end:
// success when it exits with status 0. A run longer than `limit` is killed and fails with
// "{program} did not finish within {n} ms"; else the error of `wait_for_end` or "{program} could
// not be started: {reason}". It waits: never on the main thread.
[[nodiscard]] std::expected<void, std::string> run_to_end(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds limit);

}  // namespace vesk::platform::linux_impl
