// The threads of this process, as /proc tells them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk::platform::linux_impl {

struct OwnThread {
  pid_t tid = 0;
  std::string name;  // as set by the thread or its library ("gdbus", "vesk-worker")
};

std::vector<OwnThread> own_threads();

}  // namespace vesk::platform::linux_impl
