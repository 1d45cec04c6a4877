// The browser tab read through our extension with the real browser: the read's latency
// (median, p95, max over 200 reads) and the browser's CPU time and memory (PSS of its
// processes, the native host's among them) without and with the extension, in one run.
// Needs the end-to-end bundle, which holds the build's own extension (ctest -R
// app_e2e_install), and Debian's chromium; run under scripts/with-test-session:
// build/<dir>/bench/capture/browser_read_bench
#include "capture/activity_capture.h"
#include "capture/browser_extension.h"
#include "linux/browser/native_host_manifests.h"
#include "platform/capture.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/test_browser.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using vesk::test::file_text;

const fs::path kBundle = VESK_BENCH_E2E_BUNDLE;
constexpr int kReads = 200;

// Every process and its parent.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = file_text(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<int> tree(int root) {
  const auto all = parents();
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : all)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

struct Footprint {
  double cpu_seconds = 0;
  double pss_mib = 0;
  // The native host's and the extension process's share.
  double extension_pss_mib = 0;
  std::size_t processes = 0;
};

Footprint footprint(int root) {
  Footprint f;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int pid : tree(root)) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
    // utime, stime, cutime, cstime: fields 14-17 of the line, 12-15 after the name.
    if (fields.size() > 14)
      for (int i = 11; i <= 14; ++i) f.cpu_seconds += std::stod(fields[i]) / tick;
    std::string cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    const bool ours = cmdline.find("vesk-browser-host") != std::string::npos ||
                      cmdline.find("--extension-process") != std::string::npos;
    std::istringstream smaps(file_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(smaps, line);) {
      if (!line.starts_with("Pss:")) continue;
      const double mib = std::stod(line.substr(4)) / 1024.0;
      f.pss_mib += mib;
      if (ours) f.extension_pss_mib += mib;
    }
    ++f.processes;
  }
  return f;
}

struct Phase {
  Footprint idle_start, before, after;
  std::vector<double> latencies_ms;
  int tabs = 0;
};

Phase run_phase(bool with_extension, const fs::path& root, const std::string& origin, vesk::test::FakeService& service,
                vesk::capture::ActivityCapture& capture) {
  // A fresh profile each time, with the host's manifest the agent writes.
  const fs::path profile = root / "config" / "google-chrome";
  fs::remove_all(profile);
  // The browser is installed and has run: the agent writes only into a folder that is there.
  fs::create_directories(profile);
  if (!vesk::platform::linux_impl::register_native_host(kBundle / "Contents" / "MacOS" / "vesk-browser-host", origin))
    std::exit(2);
  vesk::test::TestBrowser browser(vesk::test::BrowserLaunch{
      .user_data = profile,
      .extension = with_extension ? kBundle / "Contents" / "Resources" / "browser-extension" : fs::path(),
      .extra = {service.url() + "/page"},
      .log = root / "browser.log"});
  // In front, loaded, and (with the extension) answering.
  std::optional<vesk::capture::AppIdentity> front;
  const auto deadline = SteadyClock::now() + 60s;
  while (SteadyClock::now() < deadline) {
    front = capture.sample_activity().front_app;
    if (front && front->pid == browser.pid()) {
      auto read = capture.read_browser_tab(*front, false);
      if (!with_extension || std::holds_alternative<vesk::capture::BrowserTab>(read)) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(5s);  // the start's work settles
  Phase p;
  // 20 s without reads, as between the agent's minutes; then the reads.
  p.idle_start = footprint(browser.pid());
  std::this_thread::sleep_for(20s);
  p.before = footprint(browser.pid());
  // 200 reads, one each 100 ms: 20 s of the browser's life.
  for (int i = 0; i < kReads; ++i) {
    const auto t0 = SteadyClock::now();
    auto read = capture.read_browser_tab(*front, false);
    p.latencies_ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    p.tabs += std::holds_alternative<vesk::capture::BrowserTab>(read);
    std::this_thread::sleep_until(t0 + 100ms);
  }
  p.after = footprint(browser.pid());
  return p;
}

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  if (!fs::exists(kBundle / "Contents" / "MacOS" / "vesk-browser-host")) {
    std::fprintf(stderr, "no test bundle at %s: run ctest -R app_e2e_install first\n", kBundle.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/vesk-browser-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path root = tmpl;
  fs::create_directories(root / "config");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  // The id the browser gives the bundle's extension, as the agent announces it.
  auto id = vesk::capture::extension_id_of_folder(kBundle / "Contents" / "Resources" / "browser-extension");
  if (!id) return 2;
  const std::string origin = vesk::capture::extension_origin(*id);

  vesk::test::FakeService service;
  // A page with some weight: many elements, a running script.
  std::string body =
      "<!doctype html><title>Bench page</title><script>setInterval(() => "
      "document.title = 'Bench page', 1000)</script>";
  for (int i = 0; i < 2000; ++i)
    body += "<div><a href='#" + std::to_string(i) + "'>item " + std::to_string(i) + "</a></div>";
  service.on("GET", "/page", vesk::test::FakeReply{.headers = {{"Content-Type", "text/html"}}, .body = body});
  auto capture = vesk::platform::make_activity_capture();

  const Phase without = run_phase(false, root, origin, service, *capture);
  const Phase with = run_phase(true, root, origin, service, *capture);

  auto report = [](const char* label, const Phase& p) {
    std::printf(
        "%-18s browser CPU %.2f s per 20 s idle, %.2f s per 20 s of 10 reads a second; PSS %.1f MiB "
        "(extension process and host %.1f MiB), %zu processes\n",
        label, p.before.cpu_seconds - p.idle_start.cpu_seconds, p.after.cpu_seconds - p.before.cpu_seconds,
        p.after.pss_mib, p.after.extension_pss_mib, p.after.processes);
  };
  report("without extension", without);
  report("with extension", with);
  std::printf("read through the extension: %d of %d tabs; median %.2f ms, p95 %.2f ms, max %.2f ms\n", with.tabs,
              kReads, at(with.latencies_ms, 0.5), at(with.latencies_ms, 0.95),
              *std::max_element(with.latencies_ms.begin(), with.latencies_ms.end()));
  std::error_code ec;
  fs::remove_all(root, ec);
  return with.tabs == kReads ? 0 : 1;
}
