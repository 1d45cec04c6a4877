// Input a member would give, injected through KWin (its org_kde_kwin_fake_input, open to every
// client while KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1), never through the X
// server: `vesk_kwin_fake_input key CODE...` presses the evdev keys CODE in order and
// releases them in the reverse order (one key, or a combination such as Alt+Super+R) on the
// compositor of WAYLAND_DISPLAY. Exits 0 once KWin has taken the input.
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

org_kde_kwin_fake_input* g_fake = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    g_fake =
        static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener{on_global, on_global_remove};

// The evdev key states.
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "key") != 0) {
    std::fprintf(stderr, "usage: vesk_kwin_fake_input key CODE...\n");
    return 2;
  }
  std::vector<uint32_t> codes;
  for (int i = 2; i < argc; ++i) codes.push_back(static_cast<uint32_t>(std::stoul(argv[i])));
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "vesk_kwin_fake_input: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, nullptr);
  if (wl_display_roundtrip(display) < 0 || !g_fake) {
    std::fprintf(stderr, "vesk_kwin_fake_input: the compositor offers no org_kde_kwin_fake_input (version 4)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(g_fake, "Vesk tests", "input of the desktop suites");
  for (uint32_t code : codes) org_kde_kwin_fake_input_keyboard_key(g_fake, code, kPressed);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    org_kde_kwin_fake_input_keyboard_key(g_fake, *code, kReleased);
  const bool taken = wl_display_roundtrip(display) >= 0;
  org_kde_kwin_fake_input_destroy(g_fake);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return taken ? 0 : 1;
}
