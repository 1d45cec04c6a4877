// Test helpers for the Linux capture: child processes, and python3-dbusmock's logind
// template on a private bus that stands in for the system bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vesk::capture::test_session {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process of the test, ended by its pid when the test is done.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, bool quiet = true) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its exit code and standard output.
inline std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {-1, {}};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(p[0]);
  if (rc != 0) return {-1, out};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Whether the private buses below can be had.
inline bool have_dbusmock() {
  return fs::exists("/usr/bin/dbus-daemon") && run({"/usr/bin/python3", "-c", "import dbusmock"}).first == 0;
}

// A dbus-daemon of the test's own in a temporary folder.
class PrivateBus {
 public:
  // False when the daemon did not come up.
  bool start() {
    char tmpl[] = "/tmp/vesk-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    address_ = "unix:path=" + (dir_ / "bus").string();
    daemon_ = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(dir_ / "bus");
  }
  ~PrivateBus() {
    daemon_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path dir_;
  std::string address_;
  std::unique_ptr<Child> daemon_;
};

// A private bus standing in for the system bus, with the logind template on it.
class FakeLogind {
 public:
  bool start() {
    if (!bus_.start()) return false;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    mock_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"});
    return ctl({"wait"}) == 0;
  }
  ~FakeLogind() { mock_.reset(); }
  static int ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/logind_ctl.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).first;
  }
  static std::string ctl_out(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/logind_ctl.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).second;
  }

 private:
  std::unique_ptr<Child> mock_;
  PrivateBus bus_;
};

}  // namespace vesk::capture::test_session
