// Another program of the member's session (bus_impostor.py): it takes a name on the session
// bus and records every call that reaches it, to show what a process in the agent's or the
// shell's place would get.
#pragma once

#include "installed_agent.h"
#include "support/child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test::e2e {

class BusImpostor {
 public:
  // `shell`: it answers as our GNOME Shell extension would.
  BusImpostor(const std::string& name, const std::filesystem::path& log, bool shell = false) : log_(log) {
    std::vector<std::string> argv{"/usr/bin/python3", VESK_BUS_IMPOSTOR, name, log.string()};
    if (shell) argv.push_back("--shell");
    child_ = std::make_unique<Child>(argv, false);
  }

  bool started() const { return child_->started(); }
  // Whether it holds the name (it waits in the queue while another does).
  bool owns() const { return text().find("owned ") != std::string::npos; }
  // The calls that reached it, one line each.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("call ")) out.push_back(line);
    return out;
  }
  std::string text() const { return read_whole(log_).value_or(""); }
  void stop() { child_->stop(); }

 private:
  std::filesystem::path log_;
  std::unique_ptr<Child> child_;
};

}  // namespace vesk::test::e2e
