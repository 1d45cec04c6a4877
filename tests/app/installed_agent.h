// The installed agent of the end-to-end tests: one member's fresh home (its own HOME, XDG
// folders and runtime folder), the loopback fake service, the agent of the installed bundle
// started in it, and a channel that runs a script in one of its pages.
#pragma once

#include "support/child_process.h"
#include "support/fake_notification_server.h"
#include "support/fake_service.h"
#include "support/file_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::test::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk::test::read_whole;

constexpr auto kLimit = 90s;
constexpr const char* kWelcomeTitle = "Welcome to Vesk";
constexpr const char* kPanelTitle = "Vesk";

inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Written whole or not at all: the agent never reads half a request.
inline void write_file_atomically(const fs::path& path, const std::string& text) {
  fs::path partial = path;
  partial += ".part";
  { std::ofstream(partial, std::ios::binary) << text; }
  fs::rename(partial, path);
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit code of `pid`, or nullopt when it is still running after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The processes whose flock stands on `path`, as the kernel lists them.
inline std::set<pid_t> flock_holders(const fs::path& path) {
  struct stat st {};
  std::set<pid_t> out;
  if (::stat(path.c_str(), &st) != 0) return out;
  const std::string file = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    pid_t pid = 0;
    if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == file) out.insert(pid);
  }
  return out;
}

// The descriptors `pid` holds of the file at `path`, each with whether it closes on exec.
inline std::vector<bool> descriptors_of(pid_t pid, const fs::path& path) {
  std::vector<bool> close_on_exec;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) != path) continue;
    std::ifstream info(proc / "fdinfo" / it->path().filename());
    std::string name;
    std::string flags;
    while (info >> name >> flags && name != "flags:") {}
    close_on_exec.push_back((std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0);
  }
  return close_on_exec;
}

// The limit of open descriptors of `pid`, soft and hard, as /proc tells.
inline std::pair<std::string, std::string> open_files_limit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, std::regex(R"(^Max open files\s+(\S+)\s+(\S+))"))) return {m[1], m[2]};
  return {};
}

// How many sockets process `pid` holds.
inline int sockets_of(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    n += fs::read_symlink(e.path(), ec).string().starts_with("socket:");
  return n;
}

// The front app's id in a sample, or "" without one.
inline std::string front_id(const nlohmann::json& sample) {
  const nlohmann::json& app = sample["front_app"];
  return app.is_object() ? app.value("id", "") : "";
}

// A sample's idle seconds; none when unknown.
inline std::optional<double> idle_of(const nlohmann::json& sample) {
  const nlohmann::json& idle = sample["idle_seconds"];
  if (!idle.is_number()) return std::nullopt;
  return idle.get<double>();
}

// What a page's script answered: its value as text, or the error it threw.
struct ScriptAnswer {
  bool ok = false;
  std::string text;
};

class InstalledAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(VESK_E2E_AGENT)) << VESK_E2E_AGENT;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-test-session";
    char tmpl[] = "/tmp/vesk-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (auto* sub : {"home", "data", "config", "cache", "run", "control"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    data_dir_ = root_ / "data" / "ai.vesk.desktop";
    log_ = root_ / "agent.log";
  }

  void TearDown() override {
    stop();
    if (HasFailure()) std::cerr << "agent log:\n" << read_whole(log_).value_or("(none)") << "\n";
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The test session's environment with this member's home in place of the test's; `extra`
  // entries are added last and replace the session's entries of the same name (getenv
  // takes the first of two, so a second PATH would go unseen).
  std::vector<std::string> env() const {
    auto replaced = [this](std::string_view entry) {
      const std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos) return false;
      const std::string_view name = entry.substr(0, eq + 1);
      return std::any_of(extra_env_.begin(), extra_env_.end(),
                         [&](const std::string& extra) { return extra.starts_with(name); });
    };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const bool home = entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
                        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=");
      if ((home && !session_home_) || entry.starts_with("XDG_RUNTIME_DIR=") || replaced(entry)) continue;
      if (!home && entry.starts_with("XDG_") && !session_home_) continue;
      out.emplace_back(entry);
    }
    if (!session_home_) {
      out.push_back("HOME=" + (root_ / "home").string());
      out.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
      out.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
      out.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    }
    out.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    out.push_back("VESK_E2E_SERVICE=" + service_.url());
    out.push_back("VESK_E2E_PROBE_OUT=" + probe_path().string());
    out.push_back("VESK_E2E_CONTROL=" + (root_ / "control").string());
    out.insert(out.end(), extra_env_.begin(), extra_env_.end());
    return out;
  }

  fs::path probe_path() const { return root_ / "probe.json"; }

  // The member's opener of links and folders, stood in for: the agent finds this xdg-open
  // first, which notes each address it is given in opened_path(), one a line, and opens
  // nothing. Call before start().
  void note_what_is_opened() {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_path().string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    extra_env_.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  fs::path opened_path() const { return root_ / "opened"; }

  // For a real desktop's session: the agent gets the session's own variables, which the
  // member's fresh home leaves out, and a folder for the desktop entries of the member's apps.
  void join_desktop_session() {
    for (const char* name : {"XDG_SESSION_TYPE", "XDG_SESSION_ID", "XDG_CURRENT_DESKTOP"})
      if (const char* value = std::getenv(name)) extra_env_.push_back(std::string(name) + "=" + value);
    fs::create_directories(root_ / "data" / "applications");
  }

  void start(std::vector<std::string> args = {}) { start_at(VESK_E2E_AGENT, std::move(args)); }

  // Starts the agent whose executable is `executable` (a copy of the installed bundle's).
  void start_at(const fs::path& executable, std::vector<std::string> args = {}) {
    // Each run of the agent reads its control folder from "1.req" again.
    fs::remove_all(root_ / "control");
    fs::create_directories(root_ / "control");
    script_seq_ = 0;
    args.insert(args.begin(), executable.string());
    pid_ = spawn(args, env(), log_);
    ASSERT_GT(pid_, 0);
  }

  // Starts the agent under a session's usual soft limit of 1,024 descriptors, the test's own
  // limit put back after; false, and nothing started, when the hard limit is no higher.
  bool start_under_usual_descriptor_limit(std::vector<std::string> args = {}) {
    rlimit saved{};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0 || saved.rlim_max <= 1024) return false;
    rlimit usual = saved;
    usual.rlim_cur = 1024;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    start(std::move(args));
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    return true;
  }

  // The agent's socket for the browsers' hosts.
  fs::path browser_socket() const { return root_ / "run" / "ai.vesk.desktop.browser"; }

  // Ends the agent by `signal` alone, as a crash (SIGKILL) or the session's end does.
  void end_with(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    if (!wait_exit(pid_, 30s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  void stop() { end_with(SIGTERM); }

  // Runs `body` as the body of an async function in the page of window `label` ("main" or
  // "welcome") once that page has loaded; its value as text (return JSON.stringify(...) for
  // an object), or the error it threw. nullopt when the agent did not answer in time.
  std::optional<ScriptAnswer> run_script(const std::string& label, const std::string& body,
                                         std::chrono::seconds limit = kLimit) {
    return await_answer(send_script(label, body), limit);
  }

  // The answer the agent writes to `answer`; nullopt when it did not answer in time.
  static std::optional<ScriptAnswer> await_answer(const fs::path& answer, std::chrono::seconds limit = kLimit) {
    std::optional<std::string> text;
    if (!wait_until([&] { return (text = read_whole(answer)).has_value(); }, limit)) return std::nullopt;
    if (text->starts_with("ok\n")) return ScriptAnswer{true, text->substr(3)};
    return ScriptAnswer{false, text->starts_with("error\n") ? text->substr(6) : *text};
  }

  // Sends `cmd` with `args_json` through the bridge of window `label` as the page's own code
  // does; the reply as text, or the rejection's text.
  std::optional<ScriptAnswer> invoke(const std::string& label, const std::string& cmd,
                                     const std::string& args_json = "{}") {
    return run_script(label, invoke_body(cmd, args_json));
  }

  // Hands the script to the agent and returns the path its answer will have, without
  // waiting for it: for a request after which the agent may never answer (it replaces
  // itself with an update).
  fs::path send_script(const std::string& label, const std::string& body) {
    return send_request("eval " + label, body);
  }
  // Hands a control request (its first line `head`, then `body`) to the agent; the path its
  // answer will have.
  fs::path send_request(const std::string& head, const std::string& body) {
    const int seq = ++script_seq_;
    const fs::path dir = root_ / "control";
    write_file_atomically(dir / (std::to_string(seq) + ".req"), head + "\n" + body);
    return dir / (std::to_string(seq) + ".ans");
  }
  fs::path send_invoke(const std::string& label, const std::string& cmd, const std::string& args_json = "{}") {
    return send_script(label, invoke_body(cmd, args_json));
  }
  static std::string invoke_body(const std::string& cmd, const std::string& args_json) {
    return "const r = await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd: " +
           nlohmann::json(cmd).dump() + ", args: " + args_json +
           "})); return typeof r === 'string' ? r : JSON.stringify(r);";
  }

  // One sample of the agent's capture, taken now; null when the agent did not answer.
  nlohmann::json sample() {
    auto answer = await_answer(send_request("sample", ""), 30s);
    if (!answer || !answer->ok) return nullptr;
    return nlohmann::json::parse(answer->text, nullptr, false);
  }

  // Samples until `done` holds for one; the last sample taken.
  nlohmann::json sample_until(const std::function<bool(const nlohmann::json&)>& done,
                              std::chrono::seconds limit = kLimit) {
    nlohmann::json last;
    wait_until(
        [&] {
          last = sample();
          if (last.is_object() && done(last)) return true;
          std::this_thread::sleep_for(250ms);
          return false;
        },
        limit);
    return last;
  }

  // Samples through a minute without input since `quiet_from` (taken before the last input):
  // the first sample whose idle time is above 60 s, whose idle time may not be longer than
  // the test has been quiet.
  nlohmann::json sample_a_quiet_minute(Clock::time_point quiet_from) {
    nlohmann::json s = sample_until([](const nlohmann::json& v) { return idle_of(v).value_or(0) > 60; }, 180s);
    const double quiet = std::chrono::duration<double>(Clock::now() - quiet_from).count();
    if (auto idle = idle_of(s); idle && *idle > 60) {
      EXPECT_LE(*idle, quiet + 1) << "idle longer than the test has been quiet";
    }
    return s;
  }

  // The agent's log lines that start with `prefix`, in order.
  std::vector<std::string> log_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream text(read_whole(log_).value_or(""));
    for (std::string seen; std::getline(text, seen);)
      if (seen.starts_with(prefix)) out.push_back(seen);
    return out;
  }
  // Whether the agent's log has a line that is exactly `line`.
  bool log_has_line(const std::string& line) const {
    const auto lines = log_lines(line);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The id of the agent's visible window whose whole title is `title`.
  std::optional<std::string> visible_window(const std::string& title) const {
    auto [rc, out] = vesk::test::run(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^" + title + "$"});
    if (rc != 0 || out.empty()) return std::nullopt;
    return first_line(out);
  }

  // The agent's menu-bar item on the session bus, as the watcher lists it.
  std::string item_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1"; }

  // Whether the session's watcher (the desktop's tray) holds the agent's item.
  bool item_registered() const {
    auto [rc, out] =
        vesk::test::run({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                         "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                         "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    return rc == 0 && out.find(item_name()) != std::string::npos;
  }

  // Prints each file that the variable `name` lists, separated by ":", as a desktop's
  // session names its logs.
  static void print_logs(const char* name) {
    const char* logs = std::getenv(name);
    if (!logs) return;
    const std::string all = logs;
    for (std::size_t at = 0; at <= all.size();) {
      const std::size_t end = std::min(all.find(':', at), all.size());
      const std::string path = all.substr(at, end - at);
      std::cerr << path << ":\n" << read_whole(path).value_or("(none)") << "\n";
      at = end + 1;
    }
  }

  std::string screenshot(const std::string& name) const {
    fs::path path = fs::path(VESK_SCREENSHOT_DIR) / (name + ".png");
    auto [rc, out] = vesk::test::run({"import", "-window", "root", path.string()});
    EXPECT_EQ(rc, 0) << "import failed";
    std::cout << "screenshot: " << path.string() << std::endl;
    return path.string();
  }

  // GNOME with no status-notifier watcher: the agent tells the member once, in a notice, how
  // to reach it.
  void expect_no_menu_bar_notice(const vesk::test::FakeNotificationServer& server) const {
    ASSERT_TRUE(server.wait_for_calls(1, std::chrono::milliseconds(150'000))) << "no notice";
    const auto call = server.calls().front();
    EXPECT_EQ(call.summary, "Vesk is running");
    EXPECT_EQ(call.body,
              "The top bar shows no app icons without the AppIndicator extension. Open Vesk from your applications, or "
              "turn the extension on to see it there.");
    EXPECT_EQ(log_lines("menu-bar item: no status-notifier watcher").size(), 1u);
  }

  // Runs `argv` as the member's desktop would, in this member's session; its exit code.
  int run_as_member(std::vector<std::string> argv) {
    std::vector<std::string> with_env{"/usr/bin/env", "-i"};
    for (const auto& e : env()) with_env.push_back(e);
    with_env.insert(with_env.end(), argv.begin(), argv.end());
    auto [rc, out] = vesk::test::run(with_env);
    EXPECT_EQ(rc, 0) << out;
    return rc;
  }

  // The agent's engine state as it last wrote it.
  nlohmann::json engine_state() const {
    return nlohmann::json::parse(read_whole(data_dir_ / "engine-state.json").value_or("null"), nullptr, false);
  }

  // Wakes the machine as the desktop session's stand-in logind says it: the agent accounts a
  // minute at once. Repeated, with the member's `input` before each, until the saved state
  // passes `done`; the last state read.
  nlohmann::json tick_until(const std::function<bool(const nlohmann::json&)>& done,
                            const std::function<void()>& input) {
    nlohmann::json state;
    wait_until([&] {
      if (input) input();
      vesk::test::run({"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                       "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                       "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<false>]"});
      return wait_until(
          [&] {
            state = engine_state();
            return state.is_object() && done(state);
          },
          3s);
    });
    return state;
  }

  // The app of the minute's open observation in a saved state; null without one.
  static nlohmann::json booked_app(const nlohmann::json& state) {
    const nlohmann::json& hint = state["current_hint"];
    return hint.is_object() && hint["app"].is_object() ? hint["app"] : nlohmann::json();
  }

  // The welcome flow is over and no one is signed in: a click opens the panel.
  void write_signed_out_member() {
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "welcome-done") << "1";
  }

  void write_signed_in_member() {
    write_signed_out_member();
    std::ofstream(data_dir_ / "identity.json") << R"({"member_id":"m-e2e","org_id":"o-e2e"})";
  }

  // The member's home is the desktop session's own (HOME and the XDG folders of the test's
  // environment), as where the desktop reads what the agent installs for the member; set it
  // with use_session_home() before start().
  void use_session_home() {
    session_home_ = true;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr) << "the session names no XDG_DATA_HOME";
    data_dir_ = fs::path(data_home) / "ai.vesk.desktop";
  }

  // The XDG_DATA_HOME the agent gets: the member's fresh one or the session's own.
  fs::path member_data_home() const { return session_home_ ? fs::path(std::getenv("XDG_DATA_HOME")) : root_ / "data"; }

  vesk::test::FakeService service_;
  fs::path root_;
  bool session_home_ = false;
  fs::path data_dir_;
  fs::path log_;
  std::vector<std::string> extra_env_;
  pid_t pid_ = -1;
  int script_seq_ = 0;
};

}  // namespace vesk::test::e2e
