// The process's heap: bounded arenas, freed pages given back, resident size.
#pragma once

#include <cstddef>

namespace vesk {

// Called first thing in main: glibc otherwise makes an arena for each thread that
// allocates, keeps it for the life of the process and never shrinks it, so a day of
// tasks moving between worker threads grows the resident size far beyond the live heap.
void limit_malloc_arenas();

// Gives the free pages of every arena back to the system.
void release_free_memory();

// The resident set size in bytes, 0 when it cannot be read.
std::size_t resident_bytes();

// Bytes of the heap in live allocations (what the program holds, not what glibc keeps).
std::size_t heap_in_use_bytes();

}  // namespace vesk
