// A launch of the tests: it takes the single instance as the agent's start does. The first
// appends "agent PID" to the events file, then "launch ARGS" for each launch handed to it,
// and runs until SIGTERM; a later launch ends 0 once handed over, or 1 with one line on
// standard error when it could not be.
//
//   single_instance_launch DIR EVENTS_FILE PATIENCE_MS CHECK_MS [ARG...]
//
// DIR holds both the lock and the socket.
//
// With the arguments "exec-self GATE" the first becomes itself again by an exec, as the
// update's restart does, keeping the lock: the new image appends "exec'd PID", waits until
// the file GATE exists, then takes the single instance again.
#include "linux/shell/single_instance.h"

#include "base/log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace vesk::platform::linux_impl;

namespace {

void append_line(const std::string& path, std::string line) {
  line += '\n';
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 64;
  const std::string events = argv[2];
  SingleInstanceOptions options;
  options.hand_over_patience = std::chrono::milliseconds(std::atoi(argv[3]));
  options.socket_check_interval = std::chrono::milliseconds(std::atoi(argv[4]));
  LaunchMessage self{{argv[0]}, "/"};
  for (int i = 5; i < argc; ++i) self.args.emplace_back(argv[i]);

  // Before the listener's thread starts, so that it leaves SIGTERM to sigwait.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  const bool exec_self = argc == 7 && std::string(argv[5]) == "exec-self";
  const bool execd = argc == 7 && std::string(argv[5]) == "execd";
  if (execd) {
    append_line(events, "exec'd " + std::to_string(::getpid()));
    while (::access(argv[6], F_OK) != 0) ::usleep(10'000);
  }

  auto acquired = SingleInstance::acquire(
      argv[1], argv[1], self,
      [events](LaunchMessage message) {
        std::string line = "launch";
        for (std::size_t i = 1; i < message.args.size(); ++i) line += " " + message.args[i];
        append_line(events, line);
      },
      options);
  if (!acquired) {
    vesk::logf("single instance: {}", acquired.error().text);
    return acquired.error().lock_held ? 1 : 2;
  }
  if (!*acquired) return 0;
  append_line(events, "agent " + std::to_string(::getpid()));
  if (exec_self) {
    char again[] = "execd";
    argv[5] = again;
    keep_instance_lock_across_exec(true);
    ::execv("/proc/self/exe", argv);
    return 3;
  }
  int signal = 0;
  sigwait(&term, &signal);
  acquired->reset();
  return 0;
}
