#include "linux/base/spawn.h"

#include "base/scheduling.h"
#include "linux/base/gdk_backend.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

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
  const std::string marker = std::string(platform::linux_impl::kGdkBackendMarker) + "=";
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with(marker)) continue;
    if (platform::linux_impl::gdk_backend_set_by_agent() && entry.starts_with("GDK_BACKEND=")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

namespace {

std::string exit_text(const std::string& name, int wait_status) {
  if (WIFSIGNALED(wait_status)) return fmt::format("{} ended by signal {}", name, WTERMSIG(wait_status));
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
  return fmt::format("{} exited with status {}", name, WEXITSTATUS(wait_status));
}

}  // namespace

// Polls rather than blocks, so a child that stays running is left to the caller.
std::optional<std::expected<void, std::string>> wait_for_end(pid_t pid, const std::string& name,
                                                             std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      std::string text = exit_text(name, status);
      if (text.empty()) return std::expected<void, std::string>{};
      return std::unexpected(text);
    }
    if (done < 0 && errno != EINTR)
      return std::unexpected(
          fmt::format("{} could not be waited for: {}", name, std::generic_category().message(errno)));
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<void, std::string> run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  const std::string name = std::filesystem::path(argv.front()).filename().string();
  auto pid = spawn_process(argv, SpawnIo{.null_stdin = true});
  if (!pid)
    return std::unexpected(
        fmt::format("{} could not be started: {}", name, std::generic_category().message(pid.error())));
  if (auto ended = wait_for_end(*pid, name, limit)) return *ended;
  ::kill(*pid, SIGKILL);
  while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {}
  return std::unexpected(fmt::format("{} did not finish within {} ms", name, limit.count()));
}

}  // namespace vesk::platform::linux_impl
