// The installed agent on the test session's display: the first start's welcome window,
// login item and engine files, the page's bridge, a second launch, and the first window of
// later starts.
#include "installed_agent.h"

#include "capture/browser_extension.h"
#include "support/socket_flood.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace {

using namespace vesk::test::e2e;

TEST_F(InstalledAgent, FirstStartShowsTheWelcomeWindowSwitchesOnTheLoginItemAndAnswersThroughTheBridge) {
  start();
  std::optional<std::string> welcome;
  ASSERT_TRUE(wait_until([&] { return (welcome = visible_window(kWelcomeTitle)).has_value(); })) << "no welcome window";

  // The page's own bridge answers engine_state with the whole view.
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_until([&] { return (answer = read_whole(probe_path())).has_value(); })) << "no bridge answer";
  auto view = nlohmann::ordered_json::parse(*answer, nullptr, false);
  ASSERT_TRUE(view.is_object()) << *answer;
  EXPECT_EQ(view.size(), 52u) << *answer;
  EXPECT_TRUE(view.contains("nowMs")) << *answer;

  ASSERT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
  auto entry = read_whole(root_ / "config" / "autostart" / "ai.vesk.desktop.desktop");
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
  EXPECT_TRUE(wait_until([&] {
    return first_line(vesk::test::run({"xdotool", "getactivewindow"}).second) == *welcome;
  })) << "the welcome window is not the active one";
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

  // A command sent later, through the page's bridge as its own code sends it, answers too.
  auto answer = invoke("main", "engine_state");
  ASSERT_TRUE(answer.has_value()) << "the agent ran no script";
  ASSERT_TRUE(answer->ok) << answer->text;
  auto view = nlohmann::json::parse(answer->text, nullptr, false);
  ASSERT_TRUE(view.is_object()) << answer->text;
  EXPECT_EQ(view.value("memberId", std::string()), "m-e2e") << answer->text;
}

TEST_F(InstalledAgent, LoginLaunchShowsNothing) {
  write_signed_in_member();
  start({"--autostart"});
  // The last step of setup writes this marker, after the first window was decided.
  ASSERT_TRUE(wait_until([&] { return read_whole(data_dir_ / "autostart-initialized") == "1"; }));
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
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Honoured up to 120 s; the start-up of a loaded machine takes a few of the remaining ones.
  std::ofstream(data_dir_ / "relaunch-after-update") << "panel " << (now_ms - 115000);
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "no panel";
  EXPECT_FALSE(fs::exists(data_dir_ / "relaunch-after-update"));
}

// A later launch that finds the agent running but cannot reach it ends with one line and a
// failure status; the agent looks at its socket at least once a minute and listens again.
TEST_F(InstalledAgent, ALaunchThatCannotReachTheAgentEndsAndTheAgentListensAgain) {
  write_signed_in_member();
  start({"--autostart"});
  const fs::path socket = root_ / "run" / "ai.vesk.desktop.sock";
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(fs::symlink_status(socket)); })) << "no socket";
  // A directory, which the agent cannot replace: the launch surely finds no one to hand over to.
  // Swapped in at once: the agent listens again as soon as its socket is gone.
  const fs::path swapped = root_ / "run" / "swapped";
  fs::create_directory(swapped);
  ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, socket.c_str(), RENAME_EXCHANGE), 0)
      << std::strerror(errno);
  fs::remove(swapped);
  pid_t second = spawn({VESK_E2E_AGENT}, env(), root_ / "second.log");
  ASSERT_GT(second, 0);
  auto code = wait_exit(second, 60s);
  if (!code) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  ASSERT_TRUE(code.has_value()) << "the second launch runs on";
  EXPECT_EQ(*code, 1);
  const std::string said = read_whole(root_ / "second.log").value_or("");
  EXPECT_TRUE(said.starts_with("single instance: Vesk is already running but did not take this launch (")) << said;
  EXPECT_TRUE(said.ends_with("); not starting a second agent\n")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the first agent ended";

  fs::remove(socket);
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(fs::symlink_status(socket)); }, 90s)) << "no socket again";
  pid_t third = spawn({VESK_E2E_AGENT}, env(), root_ / "third.log");
  ASSERT_GT(third, 0);
  EXPECT_EQ(wait_exit(third, 60s), 0) << read_whole(root_ / "third.log").value_or("");
}

// `env` with XDG_RUNTIME_DIR set to `runtime`, or unset.
std::vector<std::string> with_runtime_dir(std::vector<std::string> env, std::optional<std::string> runtime) {
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
  if (runtime) env.push_back("XDG_RUNTIME_DIR=" + *runtime);
  return env;
}

// Without a usable XDG_RUNTIME_DIR (relative, unset, another user's folder) the agent still
// listens in a folder of the member's alone, and a later launch with any of them hands over
// to it instead of counting the same day beside it.
TEST_F(InstalledAgent, WithoutAUsableRuntimeFolderALaterLaunchStillHandsOver) {
  const fs::path by_uid = fs::path("/run/user") / std::to_string(::getuid());
  if (fs::exists(by_uid)) GTEST_SKIP() << by_uid << " is the machine's session's folder, not this test's";
  const fs::path others = root_ / "others-run";
  fs::create_directory(others);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  }
  auto env_with = [&](std::optional<std::string> runtime) { return with_runtime_dir(env(), std::move(runtime)); };
  write_signed_in_member();
  pid_ = spawn({VESK_E2E_AGENT, "--autostart"}, env_with("relative/run"), log_);
  ASSERT_GT(pid_, 0);
  const fs::path socket = data_dir_ / "run" / "ai.vesk.desktop.sock";
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(fs::symlink_status(socket)); })) << "no socket";
  EXPECT_EQ(fs::status(socket.parent_path()).permissions(), fs::perms::owner_all);

  const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
      {"unset", std::nullopt}, {"relative", "run"}, {"another user's folder", others.string()}};
  int n = 0;
  for (const auto& [name, runtime] : rows) {
    const fs::path said = root_ / ("later-" + std::to_string(++n) + ".log");
    pid_t later = spawn({VESK_E2E_AGENT}, env_with(runtime), said);
    ASSERT_GT(later, 0);
    auto code = wait_exit(later, 60s);
    if (!code) {
      kill(later, SIGKILL);
      waitpid(later, nullptr, 0);
    }
    EXPECT_EQ(code, std::optional<int>(0)) << name << ": " << read_whole(said).value_or("");
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << name << ": the first agent ended";
  }
}

// Whatever runtime folder a later launch is given, it never runs as a second agent on the
// data folder: it hands over where it finds the agent's socket and ends with the reason
// where it does not. The data folder's lock stays the first agent's all the while.
TEST_F(InstalledAgent, ALaterLaunchWithAnotherRuntimeFolderNeverBecomesASecondAgent) {
  const fs::path other = root_ / "other-run";
  fs::create_directory(other);
  fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
  auto env_with = [&](std::optional<std::string> runtime) { return with_runtime_dir(env(), std::move(runtime)); };
  write_signed_in_member();
  start({"--autostart"});
  const fs::path lock = data_dir_ / "ai.vesk.desktop.lock";
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(fs::symlink_status(root_ / "run" / "ai.vesk.desktop.sock")); }))
      << "no socket";
  ASSERT_EQ(flock_holders(lock), std::set<pid_t>{pid_}) << "the agent holds no lock in its data folder";

  struct Row {
    std::string name;
    std::optional<std::string> runtime;
  };
  int n = 0;
  for (const Row& row :
       std::vector<Row>{{"unset", std::nullopt}, {"relative", "run"}, {"another folder", other.string()}}) {
    SCOPED_TRACE(row.name);
    const fs::path said = root_ / ("later-" + std::to_string(++n) + ".log");
    pid_t later = spawn({VESK_E2E_AGENT}, env_with(row.runtime), said);
    ASSERT_GT(later, 0);
    std::set<pid_t> holders_seen;
    std::optional<int> code;
    wait_until([&] {
      for (pid_t holder : flock_holders(lock)) holders_seen.insert(holder);
      int status = 0;
      if (waitpid(later, &status, WNOHANG) != later) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    });
    if (!code) {
      kill(later, SIGKILL);
      waitpid(later, nullptr, 0);
    }
    EXPECT_EQ(holders_seen, std::set<pid_t>{pid_}) << "another process held the data folder's lock";
    ASSERT_TRUE(code.has_value()) << "the later launch runs on as a second agent";
    EXPECT_EQ(*code, 1);
    const std::string text = read_whole(said).value_or("");
    EXPECT_TRUE(text.starts_with("single instance: Vesk is already running but did not take this launch (connect: "))
        << text;
    EXPECT_TRUE(text.ends_with("); not starting a second agent\n")) << text;
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the first agent ended";
  }

  // Given the agent's own runtime folder, a later launch hands over: the panel comes.
  EXPECT_FALSE(visible_window(kPanelTitle)) << "a login start shows the panel";
  pid_t same = spawn({VESK_E2E_AGENT}, env_with((root_ / "run").string()), root_ / "same.log");
  ASSERT_GT(same, 0);
  EXPECT_EQ(wait_exit(same, 60s), 0) << read_whole(root_ / "same.log").value_or("");
  EXPECT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the launch showed no panel";
  EXPECT_EQ(flock_holders(lock), std::set<pid_t>{pid_});
}

// The host's manifest goes only into the folder of a browser that is there, and into that of
// a browser that runs for the first time while the agent runs.
TEST_F(InstalledAgent, TheBrowserHostManifestGoesWhereABrowserIsAndWhereOneComesLater) {
  const fs::path config = root_ / "config";
  const auto manifest = [&](const char* data) {
    return config / data / "NativeMessagingHosts" / "ai.vesk.desktop.json";
  };
  fs::create_directories(config / "microsoft-edge");
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(manifest("microsoft-edge")); })) << "no manifest for Edge";
  fs::create_directories(config / "google-chrome");
  EXPECT_TRUE(wait_until([&] { return fs::exists(manifest("google-chrome")); })) << "none for Chrome, come later";
  for (const char* absent : {"chromium", "BraveSoftware", "google-chrome-beta", "microsoft-edge-dev"})
    EXPECT_FALSE(fs::exists(config / absent)) << absent;
}

// Any process of the member's may connect to the agent's socket for the browsers' hosts.
// Started under a session's usual soft limit of 1,024 descriptors, the agent runs up to its
// hard limit, and another process holding 1,000 connections there, each naming that
// process's parent as its browser, neither ends the agent nor fills its descriptors.
TEST_F(InstalledAgent, AThousandConnectionsToTheBrowserSocketNeitherEndNorFillTheAgent) {
  if (!start_under_usual_descriptor_limit({"--autostart"})) GTEST_SKIP() << "the hard limit is the usual soft one";
  const fs::path socket = browser_socket();
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(fs::symlink_status(socket)); })) << "no socket for the hosts";
  const auto [soft, hard] = open_files_limit(pid_);
  EXPECT_EQ(soft, hard);
  ASSERT_TRUE(sample().is_object());
  const int before = sockets_of(pid_);

  vesk::test::SocketFlood flood(socket, vesk::capture::native_frame(vesk::capture::host_hello(getpid())), 1000);
  EXPECT_EQ(flood.made(), 1000);

  // Still there and answering, holding a few of them at most.
  EXPECT_TRUE(sample().is_object());
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the agent ended";
  EXPECT_LT(sockets_of(pid_), before + 64);
}

}  // namespace
