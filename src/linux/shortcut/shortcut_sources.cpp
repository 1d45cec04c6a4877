// Which source gives this session its global shortcuts.
#include "linux/base/session_desktop.h"
#include "linux/shortcut/gnome_shortcut.h"
#include "linux/shortcut/portal_shortcut.h"
#include "linux/shortcut/x11_shortcut.h"
#include "platform/global_shortcut.h"

namespace vesk::platform {

namespace {

ShortcutSource source_of(const linux_impl::SessionDesktop& session) {
  if (session.kde_on_wayland()) return ShortcutSource::portal;
  if (session.gnome_on_wayland()) return ShortcutSource::gnome_extension;
  return ShortcutSource::x11_grab;
}

}  // namespace

ShortcutSource shortcut_source_for(std::string_view session_type, std::string_view current_desktop) {
  return source_of(linux_impl::session_desktop_for(session_type, current_desktop, ""));
}

std::shared_ptr<GlobalShortcut> make_global_shortcut() {
  switch (source_of(linux_impl::session_desktop())) {
    case ShortcutSource::portal: return std::make_shared<linux_impl::PortalShortcut>(linux_impl::make_x11_shortcut());
    case ShortcutSource::gnome_extension:
      return std::make_shared<linux_impl::GnomeShortcut>(linux_impl::make_x11_shortcut());
    case ShortcutSource::x11_grab: break;
  }
  return linux_impl::make_x11_shortcut();
}

}  // namespace vesk::platform
