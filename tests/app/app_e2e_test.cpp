// The installed agent on the test session's display: the first start's welcome window,
// login item and engine files, the page's bridge, a second launch, and the first window of
// later starts.
#include "support/child_process.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 90s;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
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
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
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

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// One user's fresh home: its own HOME, XDG folders and runtime folder, and the agent of
// the installed bundle started in it.
class InstalledAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(VESK_E2E_AGENT)) << VESK_E2E_AGENT;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-test-session";
    char tmpl[] = "/tmp/vesk-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (auto* sub : {"home", "data", "config", "cache", "run"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    data_dir_ = root_ / "data" / "ai.vesk.desktop";
    log_ = root_ / "agent.log";
  }

  void TearDown() override {
    stop();
    if (HasFailure()) std::cerr << "agent log:\n" << read_file(log_).value_or("(none)") << "\n";
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::vector<std::string> env() const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
      out.emplace_back(entry);
    }
    out.push_back("HOME=" + (root_ / "home").string());
    out.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    out.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    out.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    out.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    out.push_back("VESK_E2E_SERVICE=" + service_.url());
    out.push_back("VESK_E2E_PROBE_OUT=" + probe_path().string());
    return out;
  }

  fs::path probe_path() const { return root_ / "probe.json"; }

  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), VESK_E2E_AGENT);
    pid_ = spawn(args, env(), log_);
    ASSERT_GT(pid_, 0);
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 30s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // The id of the agent's visible window whose whole title is `title`.
  std::optional<std::string> visible_window(const std::string& title) const {
    auto [rc, out] = vesk::test::run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name",
                               "^" + title + "$"});
    if (rc != 0 || out.empty()) return std::nullopt;
    return first_line(out);
  }

  std::string screenshot(const std::string& name) const {
    fs::path path = fs::path(VESK_SCREENSHOT_DIR) / (name + ".png");
    auto [rc, out] = vesk::test::run({"import", "-window", "root", path.string()});
    EXPECT_EQ(rc, 0) << "import failed";
    std::cout << "screenshot: " << path.string() << std::endl;
    return path.string();
  }

  void write_signed_in_member() {
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "welcome-done") << "1";
    std::ofstream(data_dir_ / "identity.json") << R"({"member_id":"m-e2e","org_id":"o-e2e"})";
  }

  vesk::test::FakeService service_;
  fs::path root_;
  fs::path data_dir_;
  fs::path log_;
  pid_t pid_ = -1;
};

constexpr const char* kWelcomeTitle = "Welcome to Vesk";
constexpr const char* kPanelTitle = "Vesk";

TEST_F(InstalledAgent, FirstStartShowsTheWelcomeWindowSwitchesOnTheLoginItemAndAnswersThroughTheBridge) {
  start();
  std::optional<std::string> welcome;
  ASSERT_TRUE(wait_until([&] { return (welcome = visible_window(kWelcomeTitle)).has_value(); }))
      << "no welcome window";

  // The page's own bridge answers engine_state with the whole view.
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_until([&] { return (answer = read_file(probe_path())).has_value(); })) << "no bridge answer";
  auto view = nlohmann::ordered_json::parse(*answer, nullptr, false);
  ASSERT_TRUE(view.is_object()) << *answer;
  EXPECT_EQ(view.size(), 52u) << *answer;
  EXPECT_TRUE(view.contains("nowMs")) << *answer;

  ASSERT_TRUE(wait_until([&] { return read_file(data_dir_ / "autostart-initialized") == "1"; }));
  auto entry = read_file(root_ / "config" / "autostart" / "ai.vesk.desktop.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_NE(entry->find("--autostart"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("Vesk.app/Contents/MacOS/vesk"), std::string::npos) << *entry;
  // Signed out, no tick counts and so no engine state is written yet; the folder is the
  // engine's, private to the member.
  EXPECT_EQ(fs::status(data_dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(visible_window(kPanelTitle)) << "the panel shows beside the welcome window";

  // The probe answered after the page painted its interface with its fonts.
  screenshot("app_e2e_welcome");

  // A second launch hands over and ends at once; the welcome window comes forward.
  std::vector<std::string> second{VESK_E2E_AGENT, "--from-second-launch"};
  pid_t second_pid = spawn(second, env(), root_ / "second.log");
  ASSERT_GT(second_pid, 0);
  auto code = wait_exit(second_pid, 30s);
  ASSERT_TRUE(code.has_value()) << "the second launch keeps running";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return first_line(vesk::test::run({"xdotool", "getactivewindow"}).second) == *welcome; }))
      << "the welcome window is not the active one";
  EXPECT_TRUE(visible_window(kWelcomeTitle).has_value());
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the first agent ended";
}

TEST_F(InstalledAgent, SignedInStartShowsThePanel) {
  write_signed_in_member();
  start();
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
  EXPECT_FALSE(visible_window(kWelcomeTitle));
  // The probe answers once the panel's page has painted.
  ASSERT_TRUE(wait_until([&] { return fs::exists(probe_path()); })) << "no bridge answer";
  screenshot("app_e2e_panel");
}

TEST_F(InstalledAgent, LoginLaunchShowsNothing) {
  write_signed_in_member();
  start({"--autostart"});
  // The last step of setup writes this marker, after the first window was decided.
  ASSERT_TRUE(wait_until([&] { return read_file(data_dir_ / "autostart-initialized") == "1"; }));
  // Nothing to wait for when nothing is to come: watch well past the panel's 600 ms.
  const auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    ASSERT_FALSE(visible_window(kPanelTitle)) << "the panel shows at a login launch";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(visible_window(kWelcomeTitle));
}

TEST_F(InstalledAgent, PanelRelaunchMarkerShowsThePanelEvenAtALoginLaunch) {
  write_signed_in_member();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Honoured up to 120 s; the start-up of a loaded machine takes a few of the remaining ones.
  std::ofstream(data_dir_ / "relaunch-after-update") << "panel " << (now_ms - 115000);
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
  EXPECT_FALSE(fs::exists(data_dir_ / "relaunch-after-update"));
}

}  // namespace
