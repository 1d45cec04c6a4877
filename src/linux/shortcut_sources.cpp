// Which source gives this session its global shortcuts.
#include "linux/desktop_entries.h"
#include "linux/gnome_shortcut.h"
#include "linux/portal_shortcut.h"
#include "linux/x11_shortcut.h"
#include "platform/global_shortcut.h"

#include <cstdlib>

namespace vesk::platform {

ShortcutSource shortcut_source_for(std::string_view session_type, std::string_view current_desktop) {
  if (!linux_desktop::desktop_list_has(session_type, "wayland")) return ShortcutSource::x11_grab;
  if (linux_desktop::desktop_list_has(current_desktop, "KDE")) return ShortcutSource::portal;
  if (linux_desktop::desktop_list_has(current_desktop, "GNOME")) return ShortcutSource::gnome_extension;
  return ShortcutSource::x11_grab;
}

std::shared_ptr<GlobalShortcut> make_global_shortcut() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  switch (shortcut_source_for(type ? type : "", desktop ? desktop : "")) {
    case ShortcutSource::portal:
      return std::make_shared<linux_desktop::PortalShortcut>(linux_desktop::make_x11_shortcut());
    case ShortcutSource::gnome_extension:
      return std::make_shared<linux_desktop::GnomeShortcut>(linux_desktop::make_x11_shortcut());
    case ShortcutSource::x11_grab:
      break;
  }
  return linux_desktop::make_x11_shortcut();
}

}  // namespace vesk::platform
