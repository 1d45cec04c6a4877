// Test helpers for the Linux capture: child processes, and python3-dbusmock's logind
// template on a private bus that stands in for the system bus.
#pragma once

#include "support/child_process.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// Whether the private buses below can be had.
inline bool have_dbusmock() {
  return fs::exists("/usr/bin/dbus-daemon") && run({"/usr/bin/python3", "-c", "import dbusmock"}).first == 0;
}

// A dbus-daemon of the test's own in a temporary folder.
class PrivateBus {
 public:
  // False when the daemon did not come up.
  bool start() {
    char tmpl[] = "/tmp/vesk-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    address_ = "unix:path=" + (dir_ / "bus").string();
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(dir_ / "bus");
  }
  ~PrivateBus() {
    daemon_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& address() const { return address_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string address_;
  std::unique_ptr<Child> daemon_;
};

// A private bus standing in for the system bus, with the logind template on it.
class FakeLogind {
 public:
  bool start() {
    if (!bus_.start()) return false;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    log_ = bus_.dir() / "logind.log";
    mock_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template",
                                                             "logind", "--logfile", log_.string()});
    return ctl({"wait"}) == 0;
  }
  ~FakeLogind() { mock_.reset(); }
  // Ends the mock: logind's name leaves the bus.
  void stop() { mock_.reset(); }
  // How many times the properties of the object at `path` were read at once (GetAll).
  int get_all_count(const std::string& path) const {
    std::ifstream in(log_);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(" GetAll " + path + " ") != std::string::npos) ++count;
    return count;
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
  std::unique_ptr<Child> mock_;
  PrivateBus bus_;
  fs::path log_;
};

}  // namespace vesk::capture::test_session
