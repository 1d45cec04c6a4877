#include "commands/external_url.h"

#include "auth/app_data_dir.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace vesk::commands {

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
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // The browser must not inherit the listener or any other descriptor of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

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

std::expected<void, std::string> open_external_url(const engine::AppHandle&, std::string_view url) {
  return open_url_with(url, process_path());
}

bool sign_in_uses_chrome() { return find_chrome(process_path()).has_value(); }

UrlOpener system_url_opener(const engine::AppHandle& app) {
  return [&app](const std::string& url) { return open_external_url(app, url); };
}

void welcome_finish(const engine::AppHandle& app, const std::function<void()>& show_app) {
  if (auto dir = app.app_data_dir()) {
    if (auth::create_data_dir(*dir)) {
      std::ofstream marker(*dir / "welcome-done", std::ios::binary | std::ios::trunc);
      marker << "1";
    }
  }
  if (show_app) show_app();
}

}  // namespace vesk::commands
