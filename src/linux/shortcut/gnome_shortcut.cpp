#include "linux/shortcut/gnome_shortcut.h"

#include "linux/capture/gnome_extension_focus.h"
#include "linux/shortcut/portal_shortcut.h"
#include "linux/shortcut/x11_shortcut.h"

#include <fmt/format.h>

#include <utility>

namespace vesk::platform::linux_impl {

using linux_impl::kGnomeShellName;
using linux_impl::kShellExtensionInterface;
using linux_impl::kShellExtensionPath;
using linux_impl::kShellExtensionWatch;

GnomeShortcut::GnomeShortcut(std::shared_ptr<GlobalShortcut> x11_grab) : x11_grab_(std::move(x11_grab)) {}

GnomeShortcut::~GnomeShortcut() {
  drop_signal();
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (bus_) g_object_unref(bus_);
}

std::expected<void, std::string> GnomeShortcut::register_shortcut(std::string_view shortcut,
                                                                  std::function<void()> on_press) {
  if (on_press_) return std::unexpected(std::string("the shell extension takes one shortcut of ours"));
  auto accelerator = shortcut_accelerator(shortcut);
  if (!accelerator) return std::unexpected(accelerator.error());
  if (*accelerator != kShellPanelAccelerator)
    return std::unexpected(fmt::format("the shell extension binds {} only", kShellPanelAccelerator));
  auto bus = shortcut_session_bus();
  if (!bus) return std::unexpected(bus.error());
  bus_ = *bus;
  on_press_ = std::move(on_press);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kGnomeShellName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_shell_appeared,
                                             on_shell_vanished, this, nullptr);
  // Without an X display there is no grab to stand in: the extension alone serves.
  if (x11_grab_)
    if (auto grabbed = x11_grab_->register_shortcut(shortcut, on_press_); !grabbed)
      logf("panel shortcut {}: no X grab beside the shell's key binding: {}", shortcut, grabbed.error());
  return {};
}

void GnomeShortcut::drop_signal() {
  if (signal_id_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
  signal_id_ = 0;
}

void GnomeShortcut::on_shell_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  auto* s = static_cast<GnomeShortcut*>(self);
  s->drop_signal();
  // The shell's unique name, not the well-known one: any client could send a signal with
  // our path and member.
  s->signal_id_ = g_dbus_connection_signal_subscribe(bus, owner, kShellExtensionInterface, kPanelShortcutSignal,
                                                     kShellExtensionPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_pressed,
                                                     self, nullptr);
  // The extension sends its presses only to the agent's connections that asked.
  g_dbus_connection_call(bus, owner, kShellExtensionPath, kShellExtensionInterface, kShellExtensionWatch, nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void GnomeShortcut::on_shell_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<GnomeShortcut*>(self)->drop_signal();
}

void GnomeShortcut::on_pressed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer self) {
  // The extension's signal has no arguments; another shape is not its press.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE_UNIT)) return;
  auto on_press = static_cast<GnomeShortcut*>(self)->on_press_;
  if (on_press) on_press();
}

}  // namespace vesk::platform::linux_impl
