#include "linux/session/xdg_open_url_opener.h"

#include "linux/base/spawn.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    std::string_view dir = search_path.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // An empty entry would mean the working folder; a browser is never looked for there.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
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

namespace {

using Verdict = std::expected<void, std::string>;

std::string program_name(const std::vector<std::string>& argv) { return fs::path(argv.front()).filename().string(); }

void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (const std::system_error&) {}
}

Verdict await_verdict(pid_t pid, const std::string& name, std::chrono::milliseconds settle) {
  if (auto ended = wait_for_end(pid, name, settle)) return *ended;
  reap_later(pid);
  return {};
}

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  auto spawned = spawn_process(argv, SpawnIo{.null_stdin = true});
  if (!spawned)
    return std::unexpected(fmt::format("{} could not be started: {}", program_name(argv),
                                       std::generic_category().message(spawned.error())));
  return *spawned;
}

}  // namespace

Verdict run_opener(const std::vector<std::string>& argv, std::chrono::milliseconds settle) {
  auto pid = start(argv);
  if (!pid) return std::unexpected(pid.error());
  return await_verdict(*pid, program_name(argv), settle);
}

Verdict start_opener(const std::vector<std::string>& argv, std::chrono::milliseconds settle,
                     std::function<void(const Verdict&)> done) {
  auto pid = start(argv);
  if (!pid) return std::unexpected(pid.error());
  try {
    std::thread([pid = *pid, name = program_name(argv), settle, done = std::move(done)] {
      Verdict verdict = await_verdict(pid, name, settle);
      if (done) done(verdict);
    }).detach();
  } catch (const std::system_error&) {
    reap_later(*pid);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> opener_command(std::string_view url,
                                                                    std::optional<std::string_view> program,
                                                                    std::string_view search_path) {
  if (url.empty() || url.starts_with('-')) return std::unexpected("open: refused address \"" + std::string(url) + "\"");
  std::vector<std::string> names{program ? std::string(*program) : std::string("xdg-open")};
  if (program && *program == "Google Chrome") names = {"google-chrome", "google-chrome-stable"};
  for (const auto& name : names)
    if (auto found = find_program(name, search_path))
      return std::vector<std::string>{found->string(), std::string(url)};
  return std::unexpected("open: " + std::string(program ? *program : "xdg-open") + " not found");
}

Verdict open_with_handler(std::string_view url, std::optional<std::string_view> program, std::string_view search_path,
                          std::chrono::milliseconds settle) {
  auto argv = opener_command(url, program, search_path);
  if (!argv) return std::unexpected(argv.error());
  if (auto opened = run_opener(*argv, settle); !opened) return std::unexpected("open: " + opened.error());
  return {};
}

Verdict open_url_with(std::string_view url, std::string_view search_path, std::chrono::milliseconds settle) {
  if (auto chrome = find_chrome(search_path)) {
    if (run_opener({chrome->string(), std::string(url)}, settle)) return {};
  }
  if (auto opener = find_program("xdg-open", search_path)) {
    if (run_opener({opener->string(), std::string(url)}, settle)) return {};
  }
  return std::unexpected(std::string(kBrowserUnavailable));
}

std::string process_search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::expected<void, std::string> LinuxUrlOpener::open(std::string_view url) {
  return open_url_with(url, search_path(), settle_);
}

bool LinuxUrlOpener::opens_in_chrome() const { return find_chrome(search_path()).has_value(); }

}  // namespace vesk::platform::linux_impl
