// A session bus of the test process's own, without activatable services, so that no real
// notification server (dunst is activatable on this machine) starts in place of a fake and
// an absent server really is absent. Started once per process: GLib keeps the first bus.
#pragma once

#include "support/child_process.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace vesk::test {

class PrivateSessionBus {
 public:
  // The bus, started on first use and exported as DBUS_SESSION_BUS_ADDRESS; false when
  // dbus-daemon could not be started.
  static bool ensure() {
    static PrivateSessionBus bus;
    return bus.ready_;
  }

 private:
  PrivateSessionBus() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vesk-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string address = "unix:path=" + (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)"
        << address << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    daemon_ = std::make_unique<test::Child>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"});
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(dir_ / "bus")) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // GLib's shared connection ends the process when its bus goes away, as this one does
    // when the process ends. The reference is kept: GLib makes a new shared connection, one
    // that ends the process again, once the last reference is gone.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!shared_) return;
    g_dbus_connection_set_exit_on_close(shared_, FALSE);
    ready_ = true;
  }
  ~PrivateSessionBus() {
    daemon_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  std::unique_ptr<test::Child> daemon_;
  GDBusConnection* shared_ = nullptr;
  bool ready_ = false;
};

}  // namespace vesk::test
