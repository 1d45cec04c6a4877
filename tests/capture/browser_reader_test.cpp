// The browser reader against a stand-in interpreter: a shell script that records how it
// was started and plays back an answer.
#include "base/log.h"
#include "capture/browser_tab.h"
#include "platform/capture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string trim_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

using test::LogCapture;

class BrowserReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-browser-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in interpreter: records its arguments (NUL-separated), where its standard input
  // comes from and which descriptors it holds, then runs `body`.
  fs::path stand_in(const std::string& body) {
    fs::path script = dir_ / "osascript";
    std::string text =
        "#!/bin/sh\n"
        "d='" + dir_.string() + "'\n"
        ": > \"$d/args\"\n"
        "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\" >> \"$d/args\"; done\n"
        "readlink /proc/$$/fd/0 > \"$d/stdin\"\n"
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$d/fds\" 2>/dev/null\n" +
        body + "\n";
    write_all(script, text);
    chmod(script.c_str(), 0755);
    return script;
  }

  // Plays back `out` and `err` byte for byte and exits with `code`.
  fs::path playback(const std::string& out, const std::string& err = "", int code = 0) {
    write_all(dir_ / "out", out);
    write_all(dir_ / "err", err);
    return stand_in("cat \"$d/out\"\ncat \"$d/err\" >&2\nexit " + std::to_string(code));
  }

  std::shared_ptr<ActivityCapture> capture(const fs::path& interpreter) {
    platform::CaptureOptions o;
    o.interpreter = interpreter.string();
    return platform::make_activity_capture(o);
  }

  std::vector<std::string> recorded_args() { return split_nul(read_all(dir_ / "args")); }

  fs::path dir_;
};

// What the process holds: open descriptors, threads, and children (running or not reaped).
struct Footprint {
  int fds = 0;
  int threads = 0;
  int children = 0;
  bool operator==(const Footprint&) const = default;
  // Nothing more than `before`: a thread of the process that was already winding down may
  // have ended meanwhile (seen under a loaded machine), which leaves nothing behind.
  bool within(const Footprint& before) const {
    return fds == before.fds && children == before.children && threads <= before.threads;
  }
  friend void PrintTo(const Footprint& f, std::ostream* os) {
    *os << f.fds << " descriptors, " << f.threads << " threads, " << f.children << " children";
  }
};

int count_entries(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // opendir's own descriptor
}

int count_children() {
  int n = 0;
  const std::string me = std::to_string(getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(e.path() / "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) ++n;
  }
  return n;
}

Footprint footprint() {
  return {count_entries("/proc/self/fd"), count_entries("/proc/self/task"), count_children()};
}

const AppIdentity kChrome{"com.google.chrome", "Google Chrome"};
const AppIdentity kSafari{"com.apple.safari", "Safari"};

TEST_F(BrowserReader, RunsTheFamilyScriptWithTheExactArguments) {
  const std::pair<AppIdentity, BrowserFamily> browsers[] = {
      {kSafari, BrowserFamily::safari},
      {kChrome, BrowserFamily::chrome},
      {{"com.brave.browser", "Brave Browser"}, BrowserFamily::brave},
      {{"com.microsoft.edgemac", "Microsoft Edge"}, BrowserFamily::edge},
      {{"company.thebrowser.browser", "Arc"}, BrowserFamily::arc},
  };
  auto script = playback("https://example.com/\nExample\nnormal\n");
  auto cap = capture(script);
  for (const auto& [app, family] : browsers) {
    SCOPED_TRACE(app.id);
    fs::remove(dir_ / "args");
    BrowserRead read = cap->read_browser_tab(app);
    ASSERT_TRUE(std::holds_alternative<BrowserTab>(read)) << browser_read_name(read);
    std::vector<std::string> want{script.string(), "-e", browser_script(family)};
    EXPECT_EQ(recorded_args(), want);
    EXPECT_EQ(trim_newline(read_all(dir_ / "stdin")), "/dev/null");
  }
}

TEST_F(BrowserReader, NonBrowsersRunNothing) {
  auto cap = capture(playback("https://example.com/\n"));
  for (const char* id : {"com.apple.Safari", "org.gnome.nautilus", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(cap->read_browser_tab({id, "x"}), BrowserRead(NotBrowser{}));
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(BrowserReader, PlaysBackAnswersExitCodesAndRefusals) {
  struct Case {
    const char* label;
    AppIdentity app;
    std::string out;
    std::string err;
    int code;
    BrowserRead want;
  };
  const Case cases[] = {
      {"chrome tab", kChrome, "https://a.example/x\nTitle\nnormal\n", "", 0,
       BrowserTab{"https://a.example/x", "Title", PrivateFlag::no}},
      {"CR LF", kChrome, "https://a.example/x\r\nTitle\r\nincognito\r\n", "", 0,
       BrowserTab{"https://a.example/x", "Title", PrivateFlag::yes}},
      {"safari, address only", kSafari, "https://s.example/\n", "", 0,
       BrowserTab{"https://s.example/", std::nullopt, PrivateFlag::undetermined}},
      {"no window", kChrome, "", "", 0, Failed{}},
      {"refused automation", kChrome, "",
       "0:97: execution error: Not authorized to send Apple events to Google Chrome. (-1743)\n",
       1, NotPermitted{}},
      {"other error", kChrome, "", "execution error: Application isn't running. (-600)\n", 1,
       Failed{}},
      {"exit code only", kSafari, "https://s.example/\n", "", 3, Failed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto cap = capture(playback(c.out, c.err, c.code));
    EXPECT_EQ(cap->read_browser_tab(c.app), c.want);
  }
}

TEST_F(BrowserReader, EndedBySignalIsAFailureUnlessRefused) {
  write_all(dir_ / "err", "(-1743)");
  auto cap = capture(stand_in("cat \"$d/err\" >&2\nkill -9 $$"));
  EXPECT_EQ(cap->read_browser_tab(kChrome), BrowserRead(NotPermitted{}));
  cap = capture(stand_in("kill -9 $$"));
  EXPECT_EQ(cap->read_browser_tab(kChrome), BrowserRead(Failed{}));
}

TEST_F(BrowserReader, LargeAddressIsReadWhileTheChildRuns) {
  // Far more than a pipe holds: the child can only finish if we read while it runs.
  std::string address = "https://big.example/?q=" + std::string(100 * 1024, 'a');
  auto cap = capture(playback(address + "\nBig\nnormal\n"));
  auto t0 = std::chrono::steady_clock::now();
  BrowserRead read = cap->read_browser_tab(kChrome);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(read, BrowserRead(BrowserTab{address, "Big", PrivateFlag::no}));
  EXPECT_LT(took, 1500ms);
}

TEST_F(BrowserReader, RunawayOutputIsCappedAndFails) {
  // 4 MiB of output on both streams: drained without hanging, kept only up to the cap.
  auto cap = capture(stand_in(
      "head -c 4194304 /dev/zero | tr '\\0' 'x'\n"
      "head -c 4194304 /dev/zero | tr '\\0' 'y' >&2\nexit 0"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cap->read_browser_tab(kSafari), BrowserRead(Failed{}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1900ms);
}

TEST_F(BrowserReader, HungChildIsKilledAfterTwoSeconds) {
  LogCapture logs;
  auto cap = capture(stand_in("echo https://late.example/\nexec sleep 30"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cap->read_browser_tab(kSafari), BrowserRead(Failed{}));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 2600ms);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(BrowserReader, DescendantHoldingTheOutputDoesNotStretchTheRead) {
  // The script ends at once but leaves a process behind that keeps its output open.
  auto cap = capture(stand_in(
      "printf 'https://d.example/\\nD\\nnormal\\n'\n(sleep 5 &)\nexit 0"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cap->read_browser_tab(kChrome),
            BrowserRead(BrowserTab{"https://d.example/", "D", PrivateFlag::no}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2600ms);
}

TEST_F(BrowserReader, SpawnFailureIsLoggedAndFails) {
  struct Case {
    const char* label;
    fs::path path;
    std::string line;
  };
  fs::path not_exec = dir_ / "plain";
  write_all(not_exec, "#!/bin/sh\necho hi\n");
  chmod(not_exec.c_str(), 0644);
  const Case cases[] = {
      {"missing", dir_ / "missing", "browser read: osascript spawn failed: No such file or directory"},
      {"not executable", not_exec, "browser read: osascript spawn failed: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture logs;
    EXPECT_EQ(capture(c.path)->read_browser_tab(kChrome), BrowserRead(Failed{}));
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(BrowserReader, FailedWaitIsLoggedAndFails) {
  // With SIGCHLD ignored the system reaps the child itself, so our wait fails.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  LogCapture logs;
  auto cap = capture(playback("https://w.example/\n"));
  Footprint before = footprint();
  BrowserRead read = cap->read_browser_tab(kSafari);
  Footprint after = footprint();
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(read, BrowserRead(Failed{}));
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"browser read: osascript wait failed: No child processes"});
  // The pipes are closed on this path too.
  EXPECT_EQ(after, before);
}

TEST_F(BrowserReader, ChildInheritsNoDescriptorOfOurs) {
  // A descriptor opened without close-on-exec elsewhere in the process (as a careless
  // listener socket would be) must still not reach the child.
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);
  char target[64] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(leaky[0])).c_str(), target,
                     sizeof target - 1),
            0);
  auto cap = capture(playback("https://f.example/\n"));
  ASSERT_TRUE(std::holds_alternative<BrowserTab>(cap->read_browser_tab(kSafari)));
  close(leaky[0]);
  close(leaky[1]);
  std::string fds = read_all(dir_ / "fds");
  EXPECT_EQ(fds.find(target), std::string::npos) << fds;
}

TEST_F(BrowserReader, ThousandReadsLeaveNothingBehind) {
  write_all(dir_ / "out", "https://r.example/\nR\nnormal\n");
  write_all(dir_ / "err", "(-1743)");
  // Cycles through a tab, a refusal and a failure by a count of its runs (its process id
  // would not do: the children it spawns or not can keep it from ever reaching one case);
  // the recording is skipped for speed.
  write_all(dir_ / "runs", "0\n");
  fs::path script = dir_ / "fast";
  write_all(script,
            "#!/bin/sh\n"
            "d='" + dir_.string() + "'\n"
            "read n < \"$d/runs\"\n"
            "echo $(( n + 1 )) > \"$d/runs\"\n"
            "case $(( n % 3 )) in\n"
            "0) cat \"$d/out\" ;;\n"
            "1) cat \"$d/err\" >&2; exit 1 ;;\n"
            "*) exit 2 ;;\n"
            "esac\n");
  chmod(script.c_str(), 0755);
  auto cap = capture(script);
  cap->read_browser_tab(kChrome);  // warm-up
  // Made before the count: each back end holds its socket for the browsers' hosts.
  auto hung = capture(stand_in("exec sleep 30"));
  Footprint before = footprint();
  int tabs = 0, refused = 0, failed = 0;
  for (int i = 0; i < 1000; ++i) {
    BrowserRead r = cap->read_browser_tab(kChrome);
    tabs += std::holds_alternative<BrowserTab>(r);
    refused += std::holds_alternative<NotPermitted>(r);
    failed += std::holds_alternative<Failed>(r);
  }
  EXPECT_EQ(tabs + refused + failed, 1000);
  EXPECT_GT(tabs, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(failed, 0);
  // Killed children are reaped too.
  EXPECT_EQ(hung->read_browser_tab(kChrome), BrowserRead(Failed{}));
  const Footprint after = footprint();
  EXPECT_TRUE(after.within(before)) << ::testing::PrintToString(after) << " after, "
                                    << ::testing::PrintToString(before) << " before";
}

}  // namespace
}  // namespace vesk::capture
