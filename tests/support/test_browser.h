// Debian's chromium started as Google Chrome would be: Chrome's window class and user data
// folder (so it reads the native host manifests the agent wrote there), our extension
// loaded unpacked from a bundle, and the flags this machine's closed network needs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::test {

struct BrowserLaunch {
  std::filesystem::path user_data;  // the profile's folder
  std::filesystem::path extension;  // unpacked extension to load; none when empty
  std::string window_class = "google-chrome";
  std::vector<std::string> extra;  // further flags and addresses
  std::filesystem::path log;       // its output; /dev/null when empty
  std::vector<std::string> env;    // "NAME=VALUE" in place of the test's own of that name
  // Lets the browser fetch extensions (as a policy install does); the loopback only here.
  bool extension_fetches = false;
  // Run before the browser's own arguments (a wrapper that execs it).
  std::vector<std::string> wrapper;
};

inline std::vector<std::string> browser_argv(const BrowserLaunch& l) {
  std::vector<std::string> argv(l.wrapper);
  for (const char* a : {"chromium", "--no-first-run", "--no-default-browser-check", "--disable-sync", "--disable-quic",
                        "--disable-gpu", "--password-store=basic"})
    argv.emplace_back(a);
  argv.push_back("--class=" + l.window_class);
  argv.push_back("--user-data-dir=" + l.user_data.string());
  if (!l.extension_fetches) {
    argv.emplace_back("--disable-background-networking");
    argv.emplace_back("--disable-component-update");
  }
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  if (!l.extension.empty()) argv.push_back("--load-extension=" + l.extension.string());
  argv.insert(argv.end(), l.extra.begin(), l.extra.end());
  return argv;
}

// Runs `argv` as a child in the test's environment with `env` in place; its pid, -1 when
// it did not start.
inline pid_t spawn_browser(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::vector<std::string>& env = {}) {
  std::vector<std::string> merged(env);
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || x.starts_with(name);
    if (!replaced) merged.push_back(entry);
  }
  std::vector<char*> cenv;
  for (auto& e : merged) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = log.empty() ? "/dev/null" : log.string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

class TestBrowser {
 public:
  explicit TestBrowser(BrowserLaunch launch) : launch_(std::move(launch)) {
    pid_ = spawn_browser(browser_argv(launch_), launch_.log, launch_.env);
  }
  ~TestBrowser() { stop(); }
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  pid_t pid() const { return pid_; }

  // Hands `args` (an address, "--new-window ADDRESS", "--incognito ADDRESS") to the running
  // browser, as a second launch of the same profile does: it opens them there and exits.
  void open(std::vector<std::string> args) const {
    BrowserLaunch again = launch_;
    again.extension.clear();
    again.wrapper.clear();
    again.extra = std::move(args);
    pid_t p = spawn_browser(browser_argv(again), launch_.log, launch_.env);
    if (p > 0) waitpid(p, nullptr, 0);
  }

  // Ends the browser and waits for it, so its profile is written and free.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
  }

 private:
  BrowserLaunch launch_;
  pid_t pid_ = -1;
};

}  // namespace vesk::test
