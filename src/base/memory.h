// The process's heap: bounded arenas, freed pages given back, resident size.
#pragma once

#include <cstddef>

namespace vesk {

// Called first thing in main: glibc otherwise makes an arena for each thread that
// allocates, keeps it for the life of the process and never shrinks it, so a day of
// tasks moving between worker threads grows the resident size far beyond the live heap.
void limit_malloc_arenas();

// Gives the free pages of every arena back to the system once the free heap has grown by
// `kReleaseAfterFreed` since the last time (or since its lowest point): a quiet minute
// frees what the next one takes again, and pages handed back only to be faulted in a
// minute later cost CPU for nothing. True when pages were given back.
inline constexpr std::size_t kReleaseAfterFreed = 512 * 1024;
bool release_free_memory();

// The resident set size in bytes, 0 when it cannot be read.
std::size_t resident_bytes();

// Bytes of the heap in live allocations (what the program holds, not what glibc keeps).
std::size_t heap_in_use_bytes();

}  // namespace vesk
