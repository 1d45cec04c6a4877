#include "linux/gdk_backend.h"

#include <atomic>
#include <cstdlib>

namespace vesk::platform::linux_desktop {

namespace {
std::atomic<bool> g_set_by_agent{false};
}

bool prefer_x11_backend() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || std::getenv("GDK_BACKEND")) return false;
  // The web views' own processes read it too, so all of the agent sits on one display.
  if (::setenv("GDK_BACKEND", "x11", 0) != 0) return false;
  g_set_by_agent = true;
  return true;
}

bool gdk_backend_set_by_agent() { return g_set_by_agent; }

}  // namespace vesk::platform::linux_desktop
