// A stretch closed just before the process is killed reaches the service after the next
// start, exactly once.
#include "sync/worker_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace vesk;
using namespace vesk::synctest;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn_agent(const std::string& mode, const std::string& dir, const std::string& url, const std::string& member) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args{VESK_CRASH_AGENT, mode, dir, url, member};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  EXPECT_EQ(::posix_spawn(&c.pid, VESK_CRASH_AGENT, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// The child's first line of output.
std::string first_line(const Child& c) {
  std::string line;
  char ch;
  while (::read(c.out, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

int wait_exit(const Child& c) {
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  return status;
}

class Crash : public SyncFrame {};

TEST_F(Crash, AStretchClosedBeforeAKillIsPostedOnceAfterTheRestart) {
  ASSERT_TRUE(auth::keychain_store_token(platform::system_secret_store(), member, "token-1"));
  service.on("POST", kSync, sync_ok());

  Child closing = spawn_agent("close", dir_.string(), service.url(), member);
  ASSERT_EQ(first_line(closing), "closed");
  ASSERT_EQ(::kill(closing.pid, SIGKILL), 0);
  int status = wait_exit(closing);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(count("POST", kSync), 0u);
  EXPECT_NE(read("engine-state.json").find("\"unsent_payloads\""), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    Child posting = spawn_agent("post", dir_.string(), service.url(), member);
    EXPECT_EQ(first_line(posting), "posted") << run;
    status = wait_exit(posting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
  }
  auto posts = service.requests("POST", kSync);
  ASSERT_EQ(posts.size(), 1u);
  auto body = json::parse(posts[0].body);
  EXPECT_EQ(body->find("session_id")->as_string(), "0000c0de-0000-4000-8000-000000000000");
  EXPECT_EQ(body->find("active_seconds")->as_double(), 1800);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(read("engine-state.json").find("\"unsent_payloads\""), std::string::npos);
}

}  // namespace
