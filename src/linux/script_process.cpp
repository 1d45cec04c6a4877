#include "linux/script_process.h"

#include "base/unique_fd.h"
#include "linux/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vesk::platform::linux_impl {
namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

timespec to_timespec(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = {};
  timespec ts;
  ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
  return ts;
}

// A sleep that an interrupting signal does not cut short.
void sleep_for(std::chrono::nanoseconds d) {
  timespec req = to_timespec(d), rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

struct Stream {
  UniqueFd fd;
  std::string* text;
  bool truncated = false;
};

// Takes whatever the pipe holds now; EOF or a read error closes it, keeping what was read.
void read_available(Stream& s, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = cap - std::min(cap, s.text->size());
      std::size_t keep = std::min(room, static_cast<std::size_t>(n));
      s.text->append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) s.truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    s.fd.reset();
    return;
  }
}

// Waits up to `wait` for output or the child's end, and reads what came. With both pipes
// closed and no pidfd it only sleeps, so the caller's polling step keeps its pace.
void pump(Stream& out, Stream& err, int pidfd, std::chrono::nanoseconds wait,
          std::size_t cap) {
  pollfd fds[3];
  Stream* owners[3] = {nullptr, nullptr, nullptr};
  nfds_t n = 0;
  for (Stream* s : {&out, &err}) {
    if (!s->fd.valid()) continue;
    fds[n] = pollfd{s->fd.get(), POLLIN, 0};
    owners[n] = s;
    ++n;
  }
  // The pidfd turns readable when the child ends, which cuts the step short.
  if (pidfd >= 0) fds[n++] = pollfd{pidfd, POLLIN, 0};
  if (n == 0) {
    sleep_for(wait);
    return;
  }
  timespec ts = to_timespec(wait);
  if (::ppoll(fds, n, &ts, nullptr) <= 0) return;
  for (nfds_t i = 0; i < n; ++i)
    if (owners[i] && fds[i].revents != 0) read_available(*owners[i], cap);
}

// Through syscall(2): this libc's <sys/pidfd.h> cannot be linked from C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_kill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u));
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ScriptRun run_script(const std::vector<std::string>& argv, const Clock& clock,
                     const ScriptLimits& limits) {
  ScriptRun run;
  auto spawn_failed = [&run](int code) {
    run.outcome = ScriptRun::Outcome::spawn_failed;
    run.error = system_error_text(code);
    return run;
  };
  if (argv.empty()) return spawn_failed(EINVAL);

  // Close-on-exec from the start, so children spawned meanwhile by other threads never
  // hold our pipes open.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_failed(errno);
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return spawn_failed(errno);
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);

  auto spawned = spawn_process(argv, SpawnIo{.null_stdin = true, .out = out_w.get(), .err = err_w.get()});
  out_w.reset();
  err_w.reset();
  if (!spawned) return spawn_failed(spawned.error());
  const pid_t pid = *spawned;

  // Signals go through the pidfd: once the child is reaped its pid may belong to
  // someone else.
  UniqueFd pidfd(pidfd_open(pid));
  auto kill_child = [&](bool known_unreaped) {
    if (pidfd.valid())
      pidfd_kill(pidfd.get());
    else if (known_unreaped)
      ::kill(pid, SIGKILL);
  };

  Stream out{UniqueFd(out_r.release()), &run.out};
  Stream err{UniqueFd(err_r.release()), &run.err};

  const MonoTime deadline = clock.mono_now() + limits.deadline;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int code = errno;
      kill_child(false);
      reap(pid, &status);
      run.outcome = ScriptRun::Outcome::wait_failed;
      run.error = system_error_text(code);
      run.out.clear();
      run.err.clear();
      return run;
    }
    if (clock.mono_now() >= deadline) {
      kill_child(true);
      reap(pid, &status);
      run.outcome = ScriptRun::Outcome::timed_out;
      run.out.clear();
      run.err.clear();
      return run;
    }
    // Reading while waiting keeps a chatty child from blocking on a full pipe.
    pump(out, err, pidfd.get(), limits.poll_step, limits.cap);
  }

  // The child has ended; a descendant still holding a pipe open must not stretch the read
  // past the deadline.
  while ((out.fd.valid() || err.fd.valid())) {
    auto left = deadline - clock.mono_now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    pump(out, err, -1, std::min<std::chrono::nanoseconds>(left, limits.poll_step), limits.cap);
  }
  run.outcome = ScriptRun::Outcome::exited;
  run.wait_status = status;
  run.out_truncated = out.truncated;
  return run;
}

}  // namespace vesk::platform::linux_impl
