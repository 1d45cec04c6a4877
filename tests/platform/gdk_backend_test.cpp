// The display choice the agent makes for its own windows, across the exec an update's restart
// makes: the restarted agent tells its own setting from the member's, and the programs it
// starts get the member's environment.
#include "linux/base/gdk_backend.h"
#include "linux/base/spawn.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesk::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhase = "VESK_TEST_RESTARTED_INTO";

// In the restarted image: the agent's start, then a program it starts, whose environment is
// written to the file the phase names.
void run_restarted(const char* record) {
  prefer_x11_backend();
  const int out = ::open(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::unsetenv(kPhase);
  auto pid = linux_impl::spawn_process({"/usr/bin/env"}, {.out = out});
  int status = 1;
  if (pid) ::waitpid(*pid, &status, 0);
  std::_Exit(pid && status == 0 ? 0 : 3);
}

// The agent as it starts with `member_backend` (nullptr: unset), then exec'ing into itself;
// the environment of a program the restarted agent starts.
std::string env_of_a_program_after_a_restart(const char* member_backend, const fs::path& record) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("DISPLAY", ":0", 1);
    if (member_backend)
      ::setenv("GDK_BACKEND", member_backend, 1);
    else
      ::unsetenv("GDK_BACKEND");
    prefer_x11_backend();
    ::setenv(kPhase, record.c_str(), 1);
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=GdkBackendTest.*", nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    std::_Exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return "\n" + vesk::test::file_text(record);
}

TEST(GdkBackendTest, AfterARestartInPlaceTheProgramsItStartsGetTheMembersDisplayChoice) {
  if (const char* record = std::getenv(kPhase)) run_restarted(record);
  vesk::test::TempFolder temp{"vesk-gdk"};
  const fs::path record = temp.path() / "env";

  std::string env = env_of_a_program_after_a_restart(nullptr, record);
  EXPECT_NE(env.find("\nDISPLAY=:0\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("\nGDK_BACKEND="), std::string::npos) << env;
  EXPECT_EQ(env.find("\n" + std::string(kGdkBackendMarker) + "="), std::string::npos) << env;

  // The member's own choice passes on, restart or not.
  for (const char* mine : {"wayland", "x11"}) {
    env = env_of_a_program_after_a_restart(mine, record);
    EXPECT_NE(env.find("\nGDK_BACKEND=" + std::string(mine) + "\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("\n" + std::string(kGdkBackendMarker) + "="), std::string::npos) << env;
  }
}

}  // namespace
}  // namespace vesk::platform::linux_impl
