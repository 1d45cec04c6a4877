#include "base/runtime.h"
#include "base/scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>

namespace vesk {
namespace {

// The policy of the thread that runs this, and of a child forked from it after it was
// scheduled as usual again, as a child that goes on to exec is.
struct Policies {
  int own = -1;
  int child = -1;
};

Policies policies_here() {
  Policies p;
  p.own = ::sched_getscheduler(0);
  const pid_t child = ::fork();
  if (child == 0) {
    rt::schedule_as_usual();
    ::_exit(::sched_getscheduler(0));
  }
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) p.child = WEXITSTATUS(status);
  return p;
}

// The run time's threads wait for the thread that woke them rather than take its CPU.
TEST(Runtime, ItsThreadsRunAsBackgroundWork) {
  rt::Runtime runtime(1);
  const std::pair<const char*, std::function<void(std::packaged_task<Policies()>&)>> cases[] = {
      {"worker", [&](auto& job) { boost::asio::post(runtime.executor(), [&] { job(); }); }},
      {"blocking pool", [](auto& job) { boost::asio::post(rt::blocking_pool(), [&] { job(); }); }},
  };
  for (const auto& [where, post] : cases) {
    std::packaged_task<Policies()> job(policies_here);
    auto seen = job.get_future();
    post(job);
    const Policies p = seen.get();
    EXPECT_EQ(p.own, SCHED_BATCH) << where;
    EXPECT_EQ(p.child, SCHED_OTHER) << where;
  }
  // The thread that made them, as the main loop, is left as it was.
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace vesk
