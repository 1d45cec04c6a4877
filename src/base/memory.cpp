#include "base/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace vesk {

void limit_malloc_arenas() {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

bool release_free_memory() {
#ifdef __GLIBC__
  static std::mutex mu;
  static bool released_once = false;
  // The free heap when pages were last given back, or its lowest since.
  static std::size_t free_base = 0;
  std::lock_guard lock(mu);
  const std::size_t free_now = ::mallinfo2().fordblks;
  if (released_once && free_now < free_base + kReleaseAfterFreed) {
    free_base = std::min(free_base, free_now);
    return false;
  }
  ::malloc_trim(0);
  released_once = true;
  free_base = ::mallinfo2().fordblks;
  return true;
#else
  return false;
#endif
}

std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t heap_in_use_bytes() {
#ifdef __GLIBC__
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#else
  return 0;
#endif
}

}  // namespace vesk
