#include "linux/spawn.h"

#include "base/scheduling.h"
#include "linux/gdk_backend.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace vesk::platform::linux_impl {

std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnIo& io) {
  if (argv.empty()) return std::unexpected(EINVAL);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(rc);
  if (io.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (io.out >= 0) posix_spawn_file_actions_adddup2(&actions, io.out, 1);
  if (io.err >= 0) posix_spawn_file_actions_adddup2(&actions, io.err, 2);
  // Nothing else of ours reaches the child, whatever its close-on-exec flag says.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with what a fresh process expects, not with what our threads block
  // or ignore.
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(rc);
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Started from one of our background threads, a browser or an installer would inherit
  // its scheduling.
  if (rt::runs_as_background()) {
    const sched_param usual{};
    posix_spawnattr_setschedpolicy(&attr, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attr, &usual);
    flags |= POSIX_SPAWN_SETSCHEDULER;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  // The display choice made for the agent's own windows is not the child's.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!platform::linux_desktop::gdk_backend_set_by_agent() || !std::string_view(*e).starts_with("GDK_BACKEND="))
      env.push_back(*e);
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace vesk::platform::linux_impl
