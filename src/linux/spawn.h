// The one way this program starts another: posix_spawn of an argument vector, never a
// shell.
#pragma once

#include <sys/types.h>

#include <expected>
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

}  // namespace vesk::platform::linux_impl
