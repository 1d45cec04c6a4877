#include <cstdio>

int main() {
  std::fputs("vesk: the desktop shell is not built yet\n", stderr);
  return 1;
}
