// The agent of the install tests, copied into a bundle as its executable: each start does
// what the agent's start does with an update (settles what an install left, and confirms
// its own update once its "setup" is done), and a start that finds "install-now" installs
// the archive the test prepared and restarts the way the desktop does, by execv of the new
// executable with the relaunch's arguments.
//
// The bundle lies at ROOT/Apps/Vesk.app; its Contents/Resources/label names it. Every start
// appends lines to ROOT/starts.log: "{label} start{ args}", then "{label} ready", or
// "{label} install failed: {error}"; "{label} {pid}" to ROOT/pids.log and the relaunch
// marker it takes to ROOT/markers.log. ROOT/kill-at names a step at which the process kills
// itself once (the file goes first); ROOT/refuse-exchange makes the exchange refused;
// ROOT/start-deadline-ms gives the new version's start that deadline.
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "support/test_updater_config.h"
#include "updater/install.h"
#include "updater/kept_bundle.h"
#include "updater_app.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vesk;

fs::path g_root;
std::string g_label = "?";

void note_to(const char* file, const std::string& line) {
  std::string text = line + "\n";
  int fd = ::open((g_root / file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void note(const std::string& line) { note_to("starts.log", line); }

class ExecApp : public test::UpdaterApp {
 public:
  ExecApp(fs::path root, std::vector<std::string> args) : UpdaterApp(std::move(root)), args_(std::move(args)) {}
  platform::ShellResult restart(const fs::path& path) override {
    std::vector<std::string> args = updater::relaunch_arguments(args_);
    args[0] = path.string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    return std::unexpected(std::string(std::strerror(errno)));
  }

 private:
  std::vector<std::string> args_;
};

std::string install(const fs::path& exe, const std::vector<std::string>& args) {
  test::set_updater_public_key(read_file(g_root / "key.b64").value_or(""));
  auto app = std::make_shared<ExecApp>(g_root, args);
  app->set_executable(exe);
  updater::PendingSlot slot =
      updater::PendingUpdate{updater::UpdateRecord{"0.9.0", "https://h/a", read_file(g_root / "sig.b64").value_or("")},
                             g_root / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz"};
  rt::Runtime runtime(1);
  std::promise<std::string> done;
  rt::spawn(
      runtime.executor(),
      [](std::shared_ptr<ExecApp> a, updater::PendingSlot& s, std::promise<std::string>& out) -> rt::awaitable<void> {
        auto r = co_await updater::install_update_and_restart(*a, s, updater::RelaunchMode::quiet, system_clock());
        out.set_value(r ? "returned" : r.error());
      }(app, slot, done));
  return done.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  const auto bundle = updater::bundle_of(exe);
  if (!bundle) return 2;
  g_root = bundle->parent_path().parent_path();
  g_label = read_file(*bundle / "Contents" / "Resources" / "label").value_or("?");
  std::vector<std::string> args(argv, argv + argc);
  std::string line = g_label + " start";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  note(line);
  note_to("pids.log", fmt::format("{} {}", g_label, ::getpid()));
  // Taken as the setup step takes it: read, then removed.
  const fs::path marker = g_root / "data" / "ai.vesk.desktop" / "relaunch-after-update";
  if (auto text = read_file(marker)) {
    ::unlink(marker.c_str());
    note_to("markers.log", g_label + " " + *text);
  }

  if (auto step = read_file(g_root / "kill-at")) {
    test::on_install_step([step = *step](std::string_view reached) {
      if (reached != step) return;
      ::unlink((g_root / "kill-at").c_str());
      note(g_label + " killed at " + step);
      ::kill(::getpid(), SIGKILL);
    });
  }
  test::refuse_exchange(fs::exists(g_root / "refuse-exchange"));
  if (auto ms = read_file(g_root / "start-deadline-ms"))
    test::set_start_deadline(std::chrono::milliseconds(std::atoll(ms->c_str())));

  const auto settled = updater::settle_update_at_start(exe);
  if (settled.restart_into) {
    note(g_label + " starts the previous bundle");
    args[0] = settled.restart_into->string();
    std::vector<char*> again;
    for (auto& a : args) again.push_back(a.data());
    again.push_back(nullptr);
    ::execv(settled.restart_into->c_str(), again.data());
    return 4;
  }
  // The setup step would run here.
  if (settled.unconfirmed) updater::confirm_update(*settled.unconfirmed);

  if (fs::remove(g_root / "install-now", ec)) {
    std::string error = install(exe, args);
    note(g_label + " install failed: " + error);
    return 3;
  }
  note(g_label + " ready");
  return 0;
}
