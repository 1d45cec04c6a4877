// Opening the browser: which program, with which arguments.
#include "linux/session/xdg_open_url_opener.h"

#include "base/atomic_file.h"
#include "base/scheduling.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vesk::platform::linux_impl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(bin_); }
  // A program that writes each argument on a line of `<name>.args` and exits with `rc`.
  void program(const std::string& name, int rc, const std::string& extra = "") {
    fs::path p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\n"
                     << extra << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                     << (root_ / (name + ".args")).string() << "'\nexit " << rc << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string args_of(const std::string& name) { return read_file(root_ / (name + ".args")).value_or("<not run>"); }
  std::string path() const { return "relative/bin::" + bin_.string() + ":/nonexistent"; }

  test::TempFolder folder_{"vesk-opener"};
  fs::path root_ = folder_.path();
  fs::path bin_ = root_ / "bin";
};

TEST_F(Programs, ChromeGetsTheUrlAsOneArgumentWithoutAShell) {
  program("google-chrome-stable", 0);
  program("xdg-open", 0);
  const std::string url = "https://app.example/desktop-auth?a=1&b=$(touch pwned);`id` x";
  ASSERT_TRUE(open_url_with(url, path()));
  EXPECT_EQ(args_of("google-chrome-stable"), url + "\n");
  EXPECT_EQ(args_of("xdg-open"), "<not run>");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(Programs, FallsBackToTheDefaultBrowserAndReportsWhenBothFail) {
  program("google-chrome", 1);
  program("xdg-open", 0);
  ASSERT_TRUE(open_url_with("https://a/x", path()));
  EXPECT_EQ(args_of("google-chrome"), "https://a/x\n");
  EXPECT_EQ(args_of("xdg-open"), "https://a/x\n");

  program("xdg-open", 4);
  auto failed = open_url_with("https://a/y", path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the browser");

  fs::remove(bin_ / "google-chrome");
  fs::remove(bin_ / "xdg-open");
  EXPECT_FALSE(open_url_with("https://a/z", path()));
}

TEST_F(Programs, OnlyExecutableFilesOnAbsoluteEntriesCount) {
  std::ofstream(bin_ / "plain") << "#!/bin/sh\n";
  fs::create_directories(bin_ / "folder");
  program("real", 0);
  EXPECT_FALSE(find_program("plain", path()));
  EXPECT_FALSE(find_program("folder", path()));
  EXPECT_EQ(find_program("real", path()), bin_ / "real");
  // An empty or relative entry would mean the working folder.
  fs::create_directories(root_ / "cwd");
  std::ofstream(root_ / "cwd" / "here") << "#!/bin/sh\n";
  fs::permissions(root_ / "cwd" / "here", fs::perms::owner_all);
  auto old = fs::current_path();
  fs::current_path(root_ / "cwd");
  EXPECT_FALSE(find_program("here", ":."));
  fs::current_path(old);
}

TEST_F(Programs, TheBrowserInheritsNoDescriptorOfOurs) {
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  program("xdg-open", 0,
          "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked > '" + (root_ / "fd").string() +
              "'; else echo clean > '" + (root_ / "fd").string() + "'; fi\n");
  ASSERT_TRUE(open_url_with("https://a/x", path()));
  ::close(leaked);
  EXPECT_EQ(read_file(root_ / "fd").value_or(""), "clean\n");
}

// Opened from one of the agent's background threads (a menu action, the sign-in), the
// browser runs as any program the person starts does.
TEST_F(Programs, TheBrowserIsNotScheduledAsOurBackgroundWork) {
  program("xdg-open", 0, "chrt -p $$ > '" + (root_ / "policy").string() + "'\n");
  std::thread([&] {
    ASSERT_TRUE(rt::schedule_as_background());
    ASSERT_TRUE(open_url_with("https://a/x", path()));
  }).join();
  EXPECT_NE(read_file(root_ / "policy").value_or("<not run>").find("SCHED_OTHER"), std::string::npos)
      << read_file(root_ / "policy").value_or("<not run>");
}

// The default handler's opener and its verdict, as the App's openings give it.
TEST_F(Programs, TheOpenersVerdictNamesItsStatus) {
  program("xdg-open", 3);
  auto failed = open_with_handler("mailto:a@b", std::nullopt, path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "open: xdg-open exited with status 3");
  EXPECT_EQ(args_of("xdg-open"), "mailto:a@b\n");
  program("xdg-open", 0);
  EXPECT_TRUE(open_with_handler("mailto:a@b", std::nullopt, path()));

  auto dashed = open_with_handler("--help", std::nullopt, path());
  ASSERT_FALSE(dashed);
  EXPECT_EQ(dashed.error(), "open: refused address \"--help\"");
  auto missing = open_with_handler("https://a/", "vesk-no-such-program", path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open: vesk-no-such-program not found");
  program("google-chrome-stable", 0);
  EXPECT_TRUE(open_with_handler("https://a/c", "Google Chrome", path()));
  EXPECT_EQ(args_of("google-chrome-stable"), "https://a/c\n");
}

TEST_F(Programs, AProgramThatKeepsRunningCountsAsOpened) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_opener({"/bin/sleep", "1"}, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_FALSE(run_opener({"/bin/false"}));
  EXPECT_FALSE(run_opener({(bin_ / "missing").string()}));
}

}  // namespace
}  // namespace vesk::platform::linux_impl
