// Installs the archive that the install test prepared under the folder given as the first
// argument, and restarts the way the desktop does: execv of the new executable with this
// process's own arguments. Exits 3 with the error when the install fails.
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "support/test_updater_config.h"
#include "updater/install.h"
#include "updater_app.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <vector>

namespace {

class ExecApp : public vesk::test::UpdaterApp {
 public:
  ExecApp(std::filesystem::path root, char** argv) : UpdaterApp(std::move(root)), argv_(argv) {}
  vesk::platform::ShellResult restart(const std::filesystem::path& path) override {
    ::execv(path.c_str(), argv_);
    return std::unexpected(std::string("execv failed"));
  }

 private:
  char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  namespace fs = std::filesystem;
  using namespace vesk;
  const fs::path root = argv[1];
  test::set_updater_public_key(read_file(root / "key.b64").value_or(""));
  auto app = std::make_shared<ExecApp>(root, argv);
  app->set_executable(root / "Apps" / "Vesk.app" / "Contents" / "MacOS" / "vesk");
  updater::PendingSlot slot = updater::PendingUpdate{
      updater::UpdateRecord{"0.9.0", "https://h/a", read_file(root / "sig.b64").value_or("")},
      root / "cache" / "ai.vesk.desktop" / "updates" / "Vesk_0.9.0.app.tar.gz"};

  rt::Runtime runtime(1);
  std::promise<std::string> done;
  rt::spawn(runtime.executor(), [](std::shared_ptr<ExecApp> a, updater::PendingSlot& s,
                                   std::promise<std::string>& out) -> rt::awaitable<void> {
    auto r = co_await updater::install_update_and_restart(*a, s, updater::RelaunchMode::quiet, system_clock());
    out.set_value(r ? "returned" : r.error());
  }(app, slot, done));
  std::fprintf(stderr, "install: %s\n", done.get_future().get().c_str());
  return 3;
}
