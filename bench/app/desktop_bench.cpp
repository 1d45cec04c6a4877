// The desktop host's costs, each against a floor: the installed agent of a signed-in member
// (bench_agent.cpp, on the loopback fake service, each run a fresh process in a fresh HOME)
// beside a bare GTK window with one WebKitGTK view showing the same embedded page on the same
// scheme (bare_view.cpp).
//
//   startup   process start to the panel page's first paint (page_report.h: loaded, visible,
//             fonts ready, root rendered, two animation frames). A signed-in start shows the
//             panel 600 ms after setup by design; the figure is given with and without that
//             wait. Target: 1.2x the floor.
//   memory    the idle agent (a login launch: panel hidden) once its page loaded and it
//             settled, against the floor's hidden view: VmRSS of the UI process alone, and
//             VmRSS and PSS of the UI process with all its descendants (the web and network
//             processes), counted the same way on both sides. Target: 1.3x.
//   idle-cpu  the same idle agent over a long window: CPU time of the UI process and every
//             descendant, precise (per-thread run time of /proc/<pid>/task/<tid>/schedstat,
//             sampled so that threads ending in the window keep what they ran) and in clock
//             ticks (utime + stime + reaped children of /proc/<pid>/stat), per idle hour.
//             Target: at most 100 ms per hour.
//
// Run (a display and a session bus are needed; not part of ctest: the runs are slow):
//   cmake --build --preset default -j 2 --target desktop_bench
//   scripts/with-test-session build/default/bench/app/desktop_bench [startup|memory|idle-cpu|all]
// Options: --rounds N (startup and memory, default 8), --settle S (seconds an idle agent is left
// before measuring, default 15), --idle S (the idle-cpu window, default 600; also
// VESK_BENCH_IDLE_SECONDS, e.g. 30 for a smoke run).
// The bench installs the agent's bundle itself (cmake --install, component "bench").
#include "monotonic.h"
#include "paired.h"
#include "support/fake_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr auto kLimit = 90s;
constexpr double kPanelShowDelayMs = 600;

// Thrown, so that every started program is ended by its run on the way out.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  auto text = read_text("/proc/" + std::to_string(pid) + "/stat");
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

struct Program {
  std::string path;
  std::vector<std::string> args;
  bool signed_in_member = false;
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
    if (program.signed_in_member) {
      const fs::path data = root_ / "data" / "ai.vesk.desktop";
      fs::create_directories(data);
      std::ofstream(data / "welcome-done") << "1";
      std::ofstream(data / "identity.json") << R"({"member_id":"m-bench","org_id":"o-bench"})";
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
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
    if (!wait_until([&] { return (text = read_text(file)).has_value(); })) {
      int status = 0;
      const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended) pid_ = -1;
      fail(std::string("no \"") + name + "\" report" + (ended ? " (the program ended)" : "") + "; its log:\n" +
           read_text(root_ / "log").value_or("(none)"));
    }
    return static_cast<double>(std::stoll(*text) - started_ns_) / 1e6;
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
  int settle_s = 15;
  int idle_s = 600;
};

Program agent(std::vector<std::string> args = {}) { return {VESK_BENCH_AGENT, std::move(args), true}; }
Program floor_view(std::vector<std::string> args = {}) { return {VESK_BENCH_FLOOR, std::move(args), false}; }

void print_spread(const char* what, const vesk::bench::RatioSpread& s, const char* unit, double target) {
  std::printf("%-52s ratio min %.2f  median %.2f  max %.2f   (agent %.1f %s / floor %.1f %s)  target %.1fx: %s\n", what,
              s.min, s.median, s.max, s.a_median_us, unit, s.b_median_us, unit, target,
              s.median <= target ? "met" : "NOT met");
  std::fflush(stdout);
}

void startup(const Options& options, const std::string& service) {
  std::printf("start-up to the panel page's first paint, %d rounds\n", options.rounds);
  // Figures per run: start to paint, start to paint without the panel's 600 ms wait, start
  // to map, map to paint.
  auto measure = [&](const Program& program, double wait_ms) {
    Run run(program, service);
    const double painted = run.ms_to("painted");
    const double mapped = run.ms_to("mapped");
    return std::vector<double>{painted, painted - wait_ms, mapped, painted - mapped};
  };
  // A first start of each, not counted: the session's accessibility bus and the system's
  // file caches are warm for every counted one.
  (void)measure(agent(), 0);
  (void)measure(floor_view(), 0);
  auto spreads = vesk::bench::paired_figures(
      options.rounds, [&] { return measure(agent(), kPanelShowDelayMs); }, [&] { return measure(floor_view(), 0); });
  print_spread("  start to first paint", spreads[0], "ms", 1.2);
  print_spread("  the same without the panel's 600 ms wait", spreads[1], "ms", 1.2);
  std::printf("  medians: start to map %.1f ms / %.1f ms, map to paint %.1f ms / %.1f ms (agent / floor)\n",
              spreads[2].a_median_us, spreads[2].b_median_us, spreads[3].a_median_us, spreads[3].b_median_us);
}

void memory(const Options& options, const std::string& service) {
  std::printf("idle resident memory, panel hidden, %d s after the page loaded, %d rounds\n", options.settle_s,
              options.rounds);
  int processes[2] = {0, 0};
  auto measure = [&](const Program& program, int side) {
    Run run(program, service);
    (void)run.ms_to("loaded");
    std::this_thread::sleep_for(std::chrono::seconds(options.settle_s));
    Memory m = memory_of(run.pid());
    processes[side] = m.processes;
    return std::vector<double>{m.ui_rss_kib / 1024, m.tree_rss_kib / 1024, m.tree_pss_kib / 1024};
  };
  auto spreads = vesk::bench::paired_figures(
      options.rounds, [&] { return measure(agent({"--autostart"}), 0); },
      [&] { return measure(floor_view({"--hidden"}), 1); });
  print_spread("  VmRSS of the UI process", spreads[0], "MiB", 1.3);
  print_spread("  VmRSS of the UI and its web processes", spreads[1], "MiB", 1.3);
  print_spread("  PSS of the UI and its web processes", spreads[2], "MiB", 1.3);
  std::printf("  processes: agent %d, floor %d\n", processes[0], processes[1]);
}

// Run time on the CPU of every thread of a process tree, followed over a window: a thread
// that ends keeps what it ran until the last sample that saw it.
class CpuFollower {
 public:
  explicit CpuFollower(pid_t root) : root_(root) { sample(true); }

  void sample(bool first = false) {
    for (pid_t pid : process_tree(root_)) {
      const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(tasks, ec)) {
        auto text = read_text(task.path() / "schedstat");
        if (!text) continue;
        const long long ns = std::stoll(*text);
        const pid_t tid = std::stoi(task.path().filename());
        auto [it, fresh] = threads_.try_emplace(tid, Thread{first ? ns : 0, ns, pid});
        if (!fresh) it->second.last_ns = ns;
      }
      if (auto stat = proc_stat(pid)) {
        auto [it, fresh] = processes_.try_emplace(pid, Process{stat->comm, first ? total(*stat) : 0, total(*stat)});
        if (!fresh) it->second.last_ticks = total(*stat);
      }
    }
  }

  // ns run in the window, per process name.
  std::map<std::string, double> run_ns_by_name() const {
    std::map<std::string, double> out;
    for (const auto& [tid, thread] : threads_) {
      auto process = processes_.find(thread.pid);
      const std::string name = process == processes_.end() ? "?" : process->second.comm;
      out[name] += static_cast<double>(thread.last_ns - thread.first_ns);
    }
    return out;
  }

  long long ticks() const {
    long long sum = 0;
    for (const auto& [pid, process] : processes_) sum += process.last_ticks - process.first_ticks;
    return sum;
  }

 private:
  struct Thread {
    long long first_ns, last_ns;
    pid_t pid;
  };
  struct Process {
    std::string comm;
    long long first_ticks, last_ticks;
  };
  static long long total(const ProcStat& stat) { return stat.ticks + stat.children_ticks; }

  pid_t root_;
  std::map<pid_t, Thread> threads_;
  std::map<pid_t, Process> processes_;
};

void idle_cpu(const Options& options, const std::string& service) {
  std::printf("idle CPU, panel hidden, over %d s after %d s of settling\n", options.idle_s, options.settle_s);
  std::fflush(stdout);
  Run run(agent({"--autostart"}), service);
  (void)run.ms_to("loaded");
  std::this_thread::sleep_for(std::chrono::seconds(options.settle_s));
  CpuFollower cpu(run.pid());
  const long long from = monotonic_ns();
  const long long until = from + static_cast<long long>(options.idle_s) * 1'000'000'000LL;
  while (monotonic_ns() < until) {
    std::this_thread::sleep_for(std::min(std::chrono::nanoseconds(until - monotonic_ns()),
                                         std::chrono::nanoseconds(std::chrono::seconds(2))));
    cpu.sample();
  }
  const double hours = static_cast<double>(monotonic_ns() - from) / 3.6e12;
  double total_ns = 0;
  for (const auto& [name, ns] : cpu.run_ns_by_name()) {
    std::printf("  %-24s %8.1f ms per hour\n", name.c_str(), ns / 1e6 / hours);
    total_ns += ns;
  }
  const double per_hour = total_ns / 1e6 / hours;
  std::printf("  all threads (schedstat)  %8.1f ms per hour   target <= 100: %s\n", per_hour,
              per_hour <= 100 ? "met" : "NOT met");
  std::printf("  utime+stime (ticks)      %8.1f ms per hour   (%lld ticks of %ld per s)\n",
              static_cast<double>(cpu.ticks()) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / hours,
              cpu.ticks(), sysconf(_SC_CLK_TCK));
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
    if (arg == "--rounds") number(options.rounds);
    else if (arg == "--settle") number(options.settle_s);
    else if (arg == "--idle") number(options.idle_s);
    else if (arg == "startup" || arg == "memory" || arg == "idle-cpu" || arg == "all") options.what = arg;
    else fail("unknown argument " + arg);
  }
  if (options.idle_s <= 0) fail("the idle window must be positive");
  return options;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  if (!std::getenv("DISPLAY")) fail("no display: run under scripts/with-test-session");
  const std::string install = std::string("'") + VESK_CMAKE_COMMAND + "' --install '" + VESK_BUILD_DIR +
                              "' --component bench --prefix '" + VESK_BENCH_PREFIX + "' >/dev/null";
  if (std::system(install.c_str()) != 0) fail("installing the bench bundle failed");
  vesk::test::FakeService service;
  const std::string url = service.url();
  if (options.what == "startup" || options.what == "all") startup(options, url);
  if (options.what == "memory" || options.what == "all") memory(options, url);
  if (options.what == "idle-cpu" || options.what == "all") idle_cpu(options, url);
} catch (const std::exception& e) {
  std::fprintf(stderr, "desktop_bench: %s\n", e.what());
  return 1;
}
