// Test helpers for the Linux capture: child processes, and python3-dbusmock's logind
// template on a private bus that stands in for the system bus.
#pragma once

#include "support/child_process.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::capture::test_session {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Child;
using test::run;

// A private bus standing in for the system bus, with the logind template on it.
class FakeLogind {
 public:
  bool start() {
    char tmpl[] = "/tmp/vesk-logind-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::string address = "unix:path=" + (dir_ / "bus").string();
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    for (int i = 0; i < 200 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(dir_ / "bus")) return false;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    mock_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"});
    return ctl({"wait"}) == 0;
  }
  ~FakeLogind() {
    mock_.reset();
    bus_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static int ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/logind_ctl.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).first;
  }
  static std::string ctl_out(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", VESK_CAPTURE_TEST_DIR "/logind_ctl.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).second;
  }

 private:
  fs::path dir_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> mock_;
};

}  // namespace vesk::capture::test_session
