#include "linux/url_opener.h"

#include "linux/spawn.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    std::string_view dir =
        search_path.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // An empty entry would mean the working folder; a browser is never looked for there.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> find_chrome(std::string_view search_path) {
  if (auto chrome = find_program("google-chrome", search_path)) return chrome;
  return find_program("google-chrome-stable", search_path);
}

bool run_opener(const std::vector<std::string>& argv, std::chrono::milliseconds settle) {
  auto spawned = spawn_process(argv);
  if (!spawned) return false;
  const pid_t pid = *spawned;

  const auto until = std::chrono::steady_clock::now() + settle;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: a browser that became the browser process. Reap it whenever it ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return true;
}

std::expected<void, std::string> open_url_with(std::string_view url, std::string_view search_path) {
  if (auto chrome = find_chrome(search_path)) {
    if (run_opener({chrome->string(), std::string(url)})) return {};
  }
  if (auto opener = find_program("xdg-open", search_path)) {
    if (run_opener({opener->string(), std::string(url)})) return {};
  }
  return std::unexpected(std::string(kBrowserUnavailable));
}

namespace {

std::string process_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

std::expected<void, std::string> LinuxUrlOpener::open(std::string_view url) {
  return open_url_with(url, process_path());
}

bool LinuxUrlOpener::opens_in_chrome() const { return find_chrome(process_path()).has_value(); }

}  // namespace vesk::platform::linux_impl
