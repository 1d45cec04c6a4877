#include "linux/base/own_threads.h"

#include <filesystem>
#include <fstream>

namespace vesk::platform::linux_impl {

std::vector<OwnThread> own_threads() {
  std::vector<OwnThread> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    OwnThread thread;
    thread.tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    std::getline(std::ifstream(task.path() / "comm"), thread.name);
    out.push_back(std::move(thread));
  }
  return out;
}

}  // namespace vesk::platform::linux_impl
