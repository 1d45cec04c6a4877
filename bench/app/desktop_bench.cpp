// The desktop host's costs, each against a floor: the installed agent (bench_agent.cpp, on the
// loopback fake service, each run a fresh process in a fresh HOME, its item in a tray that
// reads what the item's signals name, tray_host.h) beside a bare GTK window with one WebKitGTK
// view showing the same embedded page on the same scheme (bare_view.cpp). Both load hidden
// where the agent does. Every round of startup and show starts with cold caches (the page
// cache dropped, a fresh HOME).
//
//   startup   process start to the panel page's first paint (page_report.h: loaded, visible,
//             fonts ready, root rendered, two animation frames) of a signed-in member's start:
//             the panel loads hidden and shows 600 ms after setup; the floor loads hidden and
//             shows 600 ms after its start. Target: 1.2x the floor.
//   show      a login start (panel loaded hidden), then clicks on the item: click to the panel
//             painted (visible, two animation frames), the first show and the later ones; the
//             floor is shown and hidden by a signal. Target: the first show within 100 ms.
//   memory    the idle agent (a login launch: panel hidden) once its page loaded and it
//             settled, against the floor's hidden view: VmRSS of the UI process alone, and
//             VmRSS and PSS of the UI process with all its descendants (the web and network
//             processes), counted the same way on both sides. Target: 1.3x.
//   idle-cpu  three programs at once, panels hidden, over the same window after settling: a
//             member signed in and counting (token in the session's keyring, the loopback
//             service at the default sync interval, the day started from the item's menu, on
//             the console of a logind session (python3-dbusmock), an app in front and a nudge
//             of the pointer now and then), a signed-out agent, and the floor; sampled in turn every 2 s. CPU
//             time of every thread of each process tree (/proc/<pid>/task/<tid>/schedstat,
//             sampled so that threads ending in the window keep what they ran), the keyring
//             daemon's counted with the counting agent's, and the times each thread was put on
//             a CPU (its wake-ups). The ratio to the floor over the window and per slice where
//             the floor ran at all; per process and per thread ms per hour and wake-ups per
//             minute; the load average.
//             Targets: counting 3x the floor, signed out 2x, counting 20 wake-ups a minute
//             of the agent's own processes (the keyring daemon's shown beside).
//
// Run (a display and a session bus are needed; not part of ctest: the runs are slow):
//   cmake --build --preset default -j 2 --target desktop_bench
//   scripts/with-test-session build/default/bench/app/desktop_bench [startup|show|memory|idle-cpu|all]
// Options: --rounds N (startup, show and memory, default 8), --shows N (shows per round,
// default 4), --settle S (seconds an idle agent is left before measuring; default 120 for
// idle-cpu, 15 otherwise), --idle S (the idle-cpu window, default 600; also
// VESK_BENCH_IDLE_SECONDS), --slice S (idle-cpu's slices, default 120), --installed DIR (run
// the bundle and floor already in DIR, DIR/Vesk.app and DIR/vesk_bench_floor, instead of
// installing this build's).
// The bench installs the agent's bundle itself (cmake --install, component "bench").
#include "monotonic.h"
#include "paired.h"
#include "platform/secret_store.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/status_fixture.h"
#include "tray_host.h"

#include <fcntl.h>
#include <glib.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::bench::monotonic_ns;
using vesk::test::read_whole;

constexpr auto kLimit = 90s;
constexpr double kPanelShowDelayMs = 600;

// Thrown, so that every started program is ended by its run on the way out.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// ---- the process tree under /proc ----

struct ProcStat {
  std::string comm;
  pid_t ppid = 0;
  long long ticks = 0;           // utime + stime
  long long children_ticks = 0;  // cutime + cstime: descendants it has reaped
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  auto text = read_whole("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat stat;
  stat.comm = text->substr(open + 1, close - open - 1);
  std::istringstream rest(text->substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // After the name: state, ppid, ..., utime (12th), stime, cutime, cstime.
  if (fields.size() < 15) return std::nullopt;
  stat.ppid = std::stoi(fields[1]);
  stat.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  stat.children_ticks = std::stoll(fields[13]) + std::stoll(fields[14]);
  return stat;
}

// `root` and every process descending from it.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (auto stat = proc_stat(pid)) children.emplace(stat->ppid, pid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// A "Name:   value kB" line of a /proc status-like file, in KiB.
std::optional<double> kib_field(const fs::path& file, std::string_view name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    return std::stod(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

struct Memory {
  double ui_rss_kib = 0, tree_rss_kib = 0, tree_pss_kib = 0;
  int processes = 0;
};

Memory memory_of(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    const fs::path dir = "/proc/" + std::to_string(pid);
    double rss = kib_field(dir / "status", "VmRSS").value_or(0);
    if (pid == root) memory.ui_rss_kib = rss;
    memory.tree_rss_kib += rss;
    memory.tree_pss_kib += kib_field(dir / "smaps_rollup", "Pss").value_or(0);
    ++memory.processes;
  }
  return memory;
}

// ---- one program in one fresh home ----

// Who uses the program: nobody (the floor), a member who went through the welcome and is
// signed out, or the signed-in member whose token the keyring holds.
enum class Member { none, signed_out, signed_in };

constexpr const char* kMember = "m-bench";

struct Program {
  std::string path;
  std::vector<std::string> args;
  Member member = Member::none;
};

// A fresh HOME with its XDG folders and runtime folder, the program started in it, ended and
// removed with the run.
class Run {
 public:
  Run(const Program& program, const std::string& service_url) {
    char tmpl[] = "/tmp/vesk-bench.XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary folder");
    root_ = tmpl;
    for (auto* sub : {"home", "data", "config", "cache", "run", "report"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (program.member != Member::none) {
      const fs::path data = root_ / "data" / "ai.vesk.desktop";
      fs::create_directories(data);
      std::ofstream(data / "welcome-done") << "1";
      if (program.member == Member::signed_in)
        std::ofstream(data / "identity.json") << R"({"member_id":"m-bench","org_id":"o-bench"})";
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("HOME=") || (entry.starts_with("XDG_") && !entry.starts_with("XDG_SESSION_ID="))) continue;
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("VESK_E2E_SERVICE=" + service_url);
    env.push_back("VESK_BENCH_REPORT=" + (root_ / "report").string());

    std::vector<std::string> argv{program.path};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    const fs::path log = root_ / "log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    started_ns_ = monotonic_ns();
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ <= 0) fail("cannot start " + program.path);
  }

  ~Run() {
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  pid_t pid() const { return pid_; }

  // Milliseconds from the process's start to the reported instant `name`; the run fails when
  // it is not reported within the limit.
  double ms_to(const char* name) {
    const fs::path file = root_ / "report" / name;
    std::optional<std::string> text;
    if (!wait_until([&] { return (text = read_whole(file)).has_value(); })) {
      int status = 0;
      const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended) pid_ = -1;
      fail(std::string("no \"") + name + "\" report" + (ended ? " (the program ended)" : "") + "; its log:\n" +
           read_whole(root_ / "log").value_or("(none)"));
    }
    return static_cast<double>(std::stoll(*text) - started_ns_) / 1e6;
  }

  // The reported instant `name` (CLOCK_MONOTONIC ns), waited for.
  long long instant(const std::string& name) { return started_ns_ + static_cast<long long>(ms_to(name.c_str()) * 1e6); }

  // A file of the program's data folder.
  std::optional<std::string> data_file(const std::string& name) const {
    return read_whole(root_ / "data" / "ai.vesk.desktop" / name);
  }

  void stop() {
    if (pid_ <= 0) return;
    // The web processes end with their UI process; any left over are ended by their ids.
    std::vector<pid_t> tree = process_tree(pid_);
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    auto alive = [](pid_t pid) { return ::kill(pid, 0) == 0; };
    for (std::size_t i = 1; i < tree.size(); ++i)
      if (!wait_until([&] { return !alive(tree[i]); }, 10s)) kill(tree[i], SIGKILL);
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  long long started_ns_ = 0;
};

struct Options {
  std::string what = "all";
  int rounds = 8;
  int shows = 4;
  std::optional<int> settle_s;
  int idle_s = 600;
  int slice_s = 120;
  std::string agent_path = VESK_BENCH_AGENT;
  std::string floor_path = VESK_BENCH_FLOOR;
  bool install = true;
};

Options g_options;

Program agent(Member member, std::vector<std::string> args = {}) {
  return {g_options.agent_path, std::move(args), member};
}
Program floor_view(std::vector<std::string> args = {}) { return {g_options.floor_path, std::move(args), Member::none}; }

void print_spread(const char* what, const vesk::bench::RatioSpread& s, const char* unit, double target) {
  std::printf("%-52s ratio min %.2f  median %.2f  max %.2f   (agent %.1f %s / floor %.1f %s)  target %.1fx: %s\n", what,
              s.min, s.median, s.max, s.a_median_us, unit, s.b_median_us, unit, target,
              s.median <= target ? "met" : "NOT met");
  std::fflush(stdout);
}

std::string load_average() { return read_whole("/proc/loadavg").value_or("?\n"); }

// Written back to disk and dropped from the page cache, so that a start reads its program,
// libraries and page from disk as a first start after login does.
void drop_caches() {
  static bool warned = false;
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  if (drop << "3" << std::flush) return;
  if (!warned) std::printf("  (the page cache cannot be dropped here: caches stay warm between rounds)\n");
  warned = true;
}

void startup(const Options& options, const std::string& service) {
  std::printf(
      "start-up to the panel page's first paint, signed in, panel shown 600 ms after setup; %d rounds; "
      "load average %s",
      options.rounds, load_average().c_str());
  // Figures per run: start to paint, start to map, map to paint.
  auto measure = [&](const Program& program) {
    drop_caches();
    Run run(program, service);
    const double painted = run.ms_to("painted");
    const double mapped = run.ms_to("mapped");
    return std::vector<double>{painted, mapped, painted - mapped};
  };
  auto spreads = vesk::bench::paired_figures(
      options.rounds, [&] { return measure(agent(Member::signed_in)); },
      [&] {
        return measure(floor_view({"--show-after", std::to_string(static_cast<int>(kPanelShowDelayMs))}));
      });
  print_spread("  start to first paint", spreads[0], "ms", 1.2);
  std::printf("  medians: start to map %.1f ms / %.1f ms, map to paint %.1f ms / %.1f ms (agent / floor)\n",
              spreads[1].a_median_us, spreads[1].b_median_us, spreads[2].a_median_us, spreads[2].b_median_us);
  std::printf("  load average at the end %s", load_average().c_str());
}

// A login start with the panel loaded hidden, then `shows` clicks that show it, each followed
// by one that hides it; milliseconds from each showing click to the panel painted.
std::vector<double> panel_shows(vesk::bench::TrayHost& tray, const Options& options, const std::string& service) {
  const std::size_t before = tray.items().size();
  Run run(agent(Member::signed_in, {"--autostart"}), service);
  (void)run.ms_to("loaded");
  if (!wait_until([&] { return tray.items().size() > before; })) fail("the agent's item did not register");
  const std::string item = tray.items().back();
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_s.value_or(15)));
  std::vector<double> out;
  for (int n = 1; n <= options.shows; ++n) {
    auto clicked = tray.activate(item, 1200, 12);
    if (!clicked) fail("the item did not take the click");
    out.push_back(static_cast<double>(run.instant("shown-" + std::to_string(n)) - *clicked) / 1e6);
    std::this_thread::sleep_for(1s);
    if (!tray.activate(item, 1200, 12)) fail("the item did not take the click");
    std::this_thread::sleep_for(1500ms);
  }
  return out;
}

std::vector<double> floor_shows(const Options& options, const std::string& service) {
  Run run(floor_view({"--hidden"}), service);
  (void)run.ms_to("loaded");
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_s.value_or(15)));
  std::vector<double> out;
  for (int n = 1; n <= options.shows; ++n) {
    const long long sent = monotonic_ns();
    ::kill(run.pid(), SIGUSR1);
    out.push_back(static_cast<double>(run.instant("shown-" + std::to_string(n)) - sent) / 1e6);
    std::this_thread::sleep_for(1s);
    ::kill(run.pid(), SIGUSR1);
    std::this_thread::sleep_for(1500ms);
  }
  return out;
}

void show(vesk::bench::TrayHost& tray, const Options& options, const std::string& service) {
  std::printf(
      "click to the panel painted, panel loaded hidden at a login start, %d shows a round, %d rounds; "
      "load average %s",
      options.shows, options.rounds, load_average().c_str());
  std::fflush(stdout);
  // Figures per run: the first show, the median of the later ones.
  auto figures = [](std::vector<double> times) {
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    return std::vector<double>{times.front(), later.empty() ? 0 : later[later.size() / 2]};
  };
  auto spreads = vesk::bench::paired_figures(
      options.rounds,
      [&] {
        drop_caches();
        return figures(panel_shows(tray, options, service));
      },
      [&] {
        drop_caches();
        return figures(floor_shows(options, service));
      });
  print_spread("  first show", spreads[0], "ms", 1.2);
  std::printf("  first show: agent median %.1f ms   target <= 100 ms: %s\n", spreads[0].a_median_us,
              spreads[0].a_median_us <= 100 ? "met" : "NOT met");
  if (options.shows > 1) print_spread("  later shows (median of a round)", spreads[1], "ms", 1.2);
  std::printf("  load average at the end %s", load_average().c_str());
}

void memory(const Options& options, const std::string& service) {
  const int settle = options.settle_s.value_or(15);
  std::printf("idle resident memory, panel hidden, %d s after the page loaded, %d rounds\n", settle, options.rounds);
  int processes[2] = {0, 0};
  auto measure = [&](const Program& program, int side) {
    Run run(program, service);
    (void)run.ms_to("loaded");
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    Memory m = memory_of(run.pid());
    processes[side] = m.processes;
    return std::vector<double>{m.ui_rss_kib / 1024, m.tree_rss_kib / 1024, m.tree_pss_kib / 1024};
  };
  auto spreads = vesk::bench::paired_figures(
      options.rounds, [&] { return measure(agent(Member::signed_in, {"--autostart"}), 0); },
      [&] { return measure(floor_view({"--hidden"}), 1); });
  print_spread("  VmRSS of the UI process", spreads[0], "MiB", 1.3);
  print_spread("  VmRSS of the UI and its web processes", spreads[1], "MiB", 1.3);
  print_spread("  PSS of the UI and its web processes", spreads[2], "MiB", 1.3);
  std::printf("  processes: agent %d, floor %d\n", processes[0], processes[1]);
}

// Run time on the CPU and runs on a CPU (wake-ups) of every thread of a process tree and of
// some processes beside it, followed over a window: a thread that ends keeps what it had
// until the last sample that saw it.
class CpuFollower {
 public:
  CpuFollower(pid_t root, std::vector<pid_t> beside = {}) : root_(root), beside_(std::move(beside)) { sample(true); }

  void sample(bool first = false) {
    std::vector<pid_t> pids = process_tree(root_);
    pids.insert(pids.end(), beside_.begin(), beside_.end());
    for (pid_t pid : pids) {
      const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
      auto stat = proc_stat(pid);
      if (!stat) continue;
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(tasks, ec)) {
        auto text = read_whole(task.path() / "schedstat");
        if (!text) continue;
        long long ns = 0, waited = 0, runs = 0;
        std::istringstream(*text) >> ns >> waited >> runs;
        const pid_t tid = std::stoi(task.path().filename());
        auto [it, fresh] = threads_.try_emplace(tid);
        Thread& t = it->second;
        if (fresh) {
          t.pid = pid;
          t.process = stat->comm;
          std::string comm = read_whole(task.path() / "comm").value_or("?\n");
          t.name = comm.substr(0, comm.find('\n'));
          t.first_ns = first ? ns : 0;
          t.first_runs = first ? runs : 0;
        }
        t.last_ns = ns;
        t.last_runs = runs;
      }
    }
  }

  struct Totals {
    double ns = 0, runs = 0;
  };
  Totals totals() const { return sum(true); }
  // The followed tree alone, without the processes beside it.
  Totals own() const { return sum(false); }

  // Per process name and thread name: threads, ns run, runs.
  struct Group {
    int threads = 0;
    Totals totals;
  };
  std::map<std::pair<std::string, std::string>, Group> by_thread() const {
    std::map<std::pair<std::string, std::string>, Group> out;
    for (const auto& [tid, t] : threads_) {
      Group& g = out[{t.process, t.name}];
      ++g.threads;
      g.totals.ns += static_cast<double>(t.last_ns - t.first_ns);
      g.totals.runs += static_cast<double>(t.last_runs - t.first_runs);
    }
    return out;
  }

  std::map<std::string, Totals> by_process() const {
    std::map<std::string, Totals> out;
    for (const auto& [key, g] : by_thread()) {
      out[key.first].ns += g.totals.ns;
      out[key.first].runs += g.totals.runs;
    }
    return out;
  }

 private:
  Totals sum(bool with_beside) const {
    Totals out;
    for (const auto& [tid, t] : threads_) {
      if (!with_beside && std::find(beside_.begin(), beside_.end(), t.pid) != beside_.end()) continue;
      out.ns += static_cast<double>(t.last_ns - t.first_ns);
      out.runs += static_cast<double>(t.last_runs - t.first_runs);
    }
    return out;
  }

  struct Thread {
    pid_t pid = 0;
    std::string process, name;
    long long first_ns = 0, last_ns = 0, first_runs = 0, last_runs = 0;
  };

  pid_t root_;
  std::vector<pid_t> beside_;
  std::map<pid_t, Thread> threads_;
};

// The service a counting member meets: status and consent of a manual day, and every sync
// taken.
void script_member_service(vesk::test::FakeService& service) {
  auto status = nlohmann::json::parse(vesk::test::kFullStatusReply);
  auto& d = status["data"];
  d["memberId"] = kMember;
  d["orgId"] = "o-bench";
  d["scheduleMode"] = "manual";
  d["consentVersion"] = "3.1";
  d["minimumDesktopVersion"] = "0.1.0";
  d["trackingPaused"] = nullptr;
  d["activeBrowserSession"] = nullptr;
  service.on("GET", "/api/v1/status", vesk::test::json_reply(status.dump()));
  service.on("GET", "/api/v1/consent",
             vesk::test::json_reply(R"({"data":{"consentCurrent":true,"consentGiven":true,"consentVersion":"3.1",)"
                                    R"("observationsConsented":true,"requiredConsentVersion":"3.1"},"success":true})"));
  service.on("POST", "/api/v1/sync", vesk::test::json_reply(R"({"data":{"observationsStored":1},"success":true})"));
}

// Starts `argv` from PATH with its standard output (and, when `quiet_errors`, its standard
// error) on /dev/null; the pid, or -1.
pid_t spawn_quietly(std::vector<std::string> argv, bool quiet_errors) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (quiet_errors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A program the bench starts beside the measured ones (the app in front), ended with it.
class Helper {
 public:
  explicit Helper(std::vector<std::string> argv) : pid_(spawn_quietly(std::move(argv), true)) {}
  ~Helper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a short command to its end; its exit status, or -1.
int run_to_end(std::vector<std::string> argv) {
  const pid_t pid = spawn_quietly(std::move(argv), false);
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A member's login session as logind shows it (python3-dbusmock's template on a private
// system bus): the capture counts a minute only on the console of an active session.
class LoginSession {
 public:
  LoginSession() {
    char tmpl[] = "/tmp/vesk-bench-logind.XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary folder");
    dir_ = tmpl;
    const std::string address = "unix:path=" + (dir_ / "sysbus").string();
    bus_.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    // A client that comes before the bus listens is refused rather than kept waiting.
    if (!wait_until([&] { return fs::exists(dir_ / "sysbus"); }, 30s)) fail("the stand-in system bus did not start");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    logind_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    if (run_to_end({"gdbus", "wait", "--system", "--timeout", "30", "org.freedesktop.login1"}) != 0)
      fail("the stand-in logind did not start");
    const std::string uid = std::to_string(::getuid());
    const char* user = std::getenv("USER");
    if (run_to_end({"gdbus", "call", "--system", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
                    "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", uid, user ? user : "root", "true"}) != 0)
      fail("the stand-in logind took no session");
    ::setenv("XDG_SESSION_ID", "c1", 1);
  }
  ~LoginSession() {
    logind_.reset();
    bus_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;

 private:
  fs::path dir_;
  std::optional<Helper> bus_, logind_;
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string fmt_ms(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ns / 1e6);
  return text;
}

std::string fmt_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "\"" : ", \"") + l + "\"";
  return out.empty() ? "empty" : out;
}

void idle_cpu(vesk::bench::TrayHost& tray, const Options& options, vesk::test::FakeService& service) {
  const int settle = options.settle_s.value_or(120);
  std::printf("idle CPU, panels hidden, over %d s in slices of %d s after %d s of settling; load average %s",
              options.idle_s, options.slice_s, settle, load_average().c_str());
  std::fflush(stdout);
  LoginSession login;
  // The member's app in front, and a pointer that moves now and then, so the minutes count.
  Helper front({"xmessage", "-geometry", "400x120+40+40", "the member's work"});
  if (!front.started()) fail("xmessage did not start");
  if (run_to_end({"xdotool", "search", "--sync", "--onlyvisible", "--class", "Xmessage", "windowactivate", "--sync"}) !=
      0)
    fail("the member's app did not come to the front");

  const std::string url = service.url();
  Run counting(agent(Member::signed_in, {"--autostart"}), url);
  Run signed_out(agent(Member::signed_out, {"--autostart"}), url);
  Run floor(floor_view({"--hidden"}), url);
  (void)counting.ms_to("loaded");
  (void)signed_out.ms_to("loaded");
  (void)floor.ms_to("loaded");
  auto nudge = [step = 1]() mutable {
    step = -step;
    (void)run_to_end({"xdotool", "mousemove_relative", "--", std::to_string(step), "0"});
  };
  const long long settled = monotonic_ns() + static_cast<long long>(settle) * 1'000'000'000LL;
  long long next_nudge = 0;
  auto wait_to = [&](long long until, const std::function<void()>& each) {
    while (monotonic_ns() < until) {
      if (monotonic_ns() >= next_nudge) {
        nudge();
        next_nudge = monotonic_ns() + 20'000'000'000LL;
      }
      std::this_thread::sleep_for(std::min(std::chrono::nanoseconds(until - monotonic_ns()),
                                           std::chrono::nanoseconds(std::chrono::seconds(2))));
      each();
    }
  };
  // The member starts the day from the item's menu once the agent knows the status.
  std::string item;
  std::vector<std::string> labels;
  if (!wait_until([&] {
        item = tray.item_of(counting.pid());
        return !item.empty() && tray.click_menu(item, "Start my day", labels);
      }))
    fail("the counting agent's menu offered no \"Start my day\" (item \"" + item + "\", menu: " + fmt_labels(labels) +
         ")");
  wait_to(settled, [] {});

  // The keyring daemon of this session, not another session's on the same machine.
  const std::optional<pid_t> keyring_pid = tray.pid_of("org.freedesktop.secrets");
  if (!keyring_pid) fail("no keyring daemon owns org.freedesktop.secrets");
  const std::vector<pid_t> keyring{*keyring_pid};
  struct Side {
    const char* name;
    CpuFollower cpu;
    std::vector<CpuFollower::Totals> at;  // at each slice's end
  };
  std::vector<Side> sides;
  sides.push_back({"counting", CpuFollower(counting.pid(), keyring), {}});
  sides.push_back({"signed out", CpuFollower(signed_out.pid()), {}});
  sides.push_back({"floor", CpuFollower(floor.pid()), {}});
  const std::size_t syncs_before = service.requests("POST", "/api/v1/sync").size();
  double load_sum = 0;
  int load_n = 0;
  int turn = 0;
  auto sample_all = [&] {
    // In turn, the first one sampled changing every time.
    for (std::size_t k = 0; k < sides.size(); ++k)
      sides[(k + static_cast<std::size_t>(turn)) % sides.size()].cpu.sample();
    ++turn;
    double one = 0;
    std::istringstream(load_average()) >> one;
    load_sum += one;
    ++load_n;
  };
  const long long from = monotonic_ns();
  const int slices = std::max(1, options.idle_s / options.slice_s);
  for (int k = 1; k <= slices; ++k) {
    wait_to(from + static_cast<long long>(k) * options.idle_s * 1'000'000'000LL / slices, sample_all);
    for (auto& side : sides) side.at.push_back(side.cpu.totals());
  }
  const double hours = static_cast<double>(monotonic_ns() - from) / 3.6e12;
  const double minutes = hours * 60;
  const std::size_t syncs = service.requests("POST", "/api/v1/sync").size() - syncs_before;

  std::printf("  load average over the window: %.2f (1-minute figure, mean of %d samples); at the end %s",
              load_n ? load_sum / load_n : 0.0, load_n, load_average().c_str());
  std::printf("  syncs sent by the counting agent in the window: %zu\n", syncs);
  // That the member counted: the day's state as the agent keeps it.
  const std::string state = counting.data_file("engine-state.json").value_or("");
  for (const char* key : {"\"manual_work_day_active\"", "\"today_active_seconds\"", "\"last_pause_reason\""}) {
    auto at = state.find(key);
    std::string value = at == std::string::npos ? "?" : state.substr(at, state.find_first_of(",\n}", at) - at);
    std::printf("  counting agent's state: %s\n", value.c_str());
  }
  for (const auto& side : sides) {
    std::printf("  %s\n", side.name);
    for (const auto& [process, t] : side.cpu.by_process())
      std::printf("    %-24s %9.1f ms per hour %8.1f wake-ups per minute\n", process.c_str(), t.ns / 1e6 / hours,
                  t.runs / minutes);
    const auto all = side.cpu.totals();
    std::printf("    %-24s %9.1f ms per hour %8.1f wake-ups per minute\n", "all", all.ns / 1e6 / hours,
                all.runs / minutes);
    for (const auto& [key, g] : side.cpu.by_thread()) {
      if (g.totals.runs / minutes < 0.05 && g.totals.ns / 1e6 / hours < 0.5) continue;
      std::printf("      %-16s %-16s x%-3d %8.1f ms/h %7.1f wake-ups/min\n", key.first.c_str(), key.second.c_str(),
                  g.threads, g.totals.ns / 1e6 / hours, g.totals.runs / minutes);
    }
  }
  auto per_slice = [&](const Side& side) {
    std::vector<CpuFollower::Totals> out;
    CpuFollower::Totals prev;
    for (const auto& t : side.at) {
      out.push_back({t.ns - prev.ns, t.runs - prev.runs});
      prev = t;
    }
    return out;
  };
  const auto floor_slices = per_slice(sides[2]);
  auto report = [&](const Side& side, double target_ratio) {
    const auto mine = per_slice(side);
    // A slice in which the floor ran nothing has no ratio; the whole window's has.
    std::vector<double> a, b, wakeups;
    std::string shown;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      shown += fmt_ms(mine[k].ns) + "/" + fmt_ms(floor_slices[k].ns) + " ";
      wakeups.push_back(mine[k].runs / (options.idle_s / 60.0 / slices));
      if (floor_slices[k].ns <= 0) continue;
      a.push_back(mine[k].ns);
      b.push_back(floor_slices[k].ns);
    }
    std::printf("  %-12s per slice, ms (agent/floor): %s\n", side.name, shown.c_str());
    const double whole = side.cpu.totals().ns / std::max(1.0, sides[2].cpu.totals().ns);
    std::printf("  %-12s CPU ratio to the floor over the whole window: %.2f   target %.0fx: %s\n", side.name, whole,
                target_ratio, whole <= target_ratio ? "met" : "NOT met");
    if (a.empty()) return;
    auto spread = vesk::bench::spread_of(a, b);
    const double to_hour = 3600.0 / (options.idle_s / static_cast<double>(slices)) / 1e6;
    std::printf(
        "  %-12s CPU ratio to the floor per slice (%zu of %d slices): min %.2f  median %.2f  max %.2f  "
        "(medians %.1f / %.1f ms per hour)\n",
        side.name, a.size(), slices, spread.min, spread.median, spread.max, spread.a_median_us * to_hour,
        spread.b_median_us * to_hour);
    std::printf("  %-12s wake-ups per minute per slice: min %.1f  median %.1f  max %.1f\n", side.name,
                *std::min_element(wakeups.begin(), wakeups.end()), median_of(wakeups),
                *std::max_element(wakeups.begin(), wakeups.end()));
  };
  report(sides[0], 3);
  report(sides[1], 2);
  // The target is the agent's own processes; the keyring daemon's, which the one token read
  // of each tick costs, are shown beside it.
  const double counting_wakeups = sides[0].cpu.own().runs / minutes;
  std::printf("  counting wake-ups per minute, whole window, agent (UI, web, network): %.1f   target <= 20: %s\n",
              counting_wakeups, counting_wakeups <= 20 ? "met" : "NOT met");
  std::printf("  counting wake-ups per minute, whole window, with the keyring daemon's: %.1f\n",
              sides[0].cpu.totals().runs / minutes);
  std::fflush(stdout);
}

Options parse(int argc, char** argv) {
  Options options;
  if (const char* idle = std::getenv("VESK_BENCH_IDLE_SECONDS")) options.idle_s = std::atoi(idle);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto number = [&](int& into) {
      if (i + 1 >= argc) fail(arg + " needs a number");
      into = std::atoi(argv[++i]);
      if (into <= 0) fail(arg + " needs a positive number");
    };
    int settle = 0;
    if (arg == "--rounds")
      number(options.rounds);
    else if (arg == "--shows")
      number(options.shows);
    else if (arg == "--settle") {
      number(settle);
      options.settle_s = settle;
    } else if (arg == "--idle")
      number(options.idle_s);
    else if (arg == "--slice")
      number(options.slice_s);
    else if (arg == "--installed") {
      if (i + 1 >= argc) fail(arg + " needs a folder");
      const fs::path dir = argv[++i];
      options.agent_path = (dir / "Vesk.app" / "Contents" / "MacOS" / "vesk").string();
      options.floor_path = (dir / "vesk_bench_floor").string();
      options.install = false;
    } else if (arg == "startup" || arg == "show" || arg == "memory" || arg == "idle-cpu" || arg == "all")
      options.what = arg;
    else
      fail("unknown argument " + arg);
  }
  if (options.idle_s <= 0) fail("the idle window must be positive");
  options.slice_s = std::min(options.slice_s, options.idle_s);
  return options;
}

}  // namespace

int main(int argc, char** argv) try {
  g_options = parse(argc, argv);
  const Options& options = g_options;
  if (!std::getenv("DISPLAY")) fail("no display: run under scripts/with-test-session");
  if (options.install) {
    const std::string install = std::string("'") + VESK_CMAKE_COMMAND + "' --install '" + VESK_BUILD_DIR +
                                "' --component bench --prefix '" + VESK_BENCH_PREFIX + "' >/dev/null";
    if (std::system(install.c_str()) != 0) fail("installing the bench bundle failed");
  }
  vesk::bench::TrayHost tray;
  vesk::test::FakeService service;
  script_member_service(service);
  // The signed-in member's token in the session's keyring, where the agent reads it.
  auto stored = vesk::platform::system_secret_store().store("ai.vesk.desktop", kMember, "tok-bench");
  if (!stored) fail("the keyring took no token: " + stored.error().message);
  struct Forget {
    ~Forget() { (void)vesk::platform::system_secret_store().remove("ai.vesk.desktop", kMember); }
  } forget;
  const std::string url = service.url();
  if (options.what == "startup" || options.what == "all") startup(options, url);
  if (options.what == "show" || options.what == "all") show(tray, options, url);
  if (options.what == "memory" || options.what == "all") memory(options, url);
  if (options.what == "idle-cpu" || options.what == "all") idle_cpu(tray, options, service);
} catch (const std::exception& e) {
  std::fprintf(stderr, "desktop_bench: %s\n", e.what());
  return 1;
}
