#include "linux/base/gdk_backend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vesk::platform::linux_impl {

namespace {
std::atomic<bool> g_set_by_agent{false};
}

bool prefer_x11_backend() {
  // An agent that restarted in place (an update's exec) inherits what it set before: that is
  // not the member's choice.
  const char* marked = std::getenv(kGdkBackendMarker);
  const char* backend = std::getenv("GDK_BACKEND");
  if (marked && backend && std::strcmp(marked, backend) == 0) ::unsetenv("GDK_BACKEND");
  ::unsetenv(kGdkBackendMarker);

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || std::getenv("GDK_BACKEND")) return false;
  // The web views' own processes read it too, so all of the agent sits on one display.
  if (::setenv("GDK_BACKEND", "x11", 0) != 0) return false;
  ::setenv(kGdkBackendMarker, "x11", 1);
  g_set_by_agent = true;
  return true;
}

bool gdk_backend_set_by_agent() { return g_set_by_agent; }

}  // namespace vesk::platform::linux_impl
