#include "base/memory.h"

#include <cstdio>

int main() {
  vesk::limit_malloc_arenas();
  std::fputs("vesk: the desktop shell is not built yet\n", stderr);
  return 1;
}
