// The panel's shortcut on GNOME under Wayland, where no client can grab keys: our shell
// extension binds the key in the shell and tells the agent of each press over the bus.
#pragma once

#include "platform/global_shortcut.h"

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::platform::linux_impl {

// The one key the extension binds, in the shell's form; its schema's default.
inline constexpr std::string_view kShellPanelAccelerator = "<Alt><Super>r";
inline constexpr const char* kPanelShortcutSignal = "PanelShortcutPressed";

// Main thread. Presses count only from the connection that owns org.gnome.Shell. Until the
// shell has loaded the extension (at the next login after its install), the X grab on
// Xwayland stands in; the shell takes its own key binding before any client sees the keys,
// so a press never arrives both ways.
class GnomeShortcut final : public GlobalShortcut {
 public:
  explicit GnomeShortcut(std::shared_ptr<GlobalShortcut> x11_grab);
  ~GnomeShortcut() override;
  GnomeShortcut(const GnomeShortcut&) = delete;
  GnomeShortcut& operator=(const GnomeShortcut&) = delete;

  [[nodiscard]] std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                                   std::function<void()> on_press) override;

 private:
  static void on_shell_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_shell_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_pressed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer self);
  void drop_signal();

  std::shared_ptr<GlobalShortcut> x11_grab_;
  GDBusConnection* bus_ = nullptr;
  guint watch_id_ = 0;
  guint signal_id_ = 0;
  std::function<void()> on_press_;
};

}  // namespace vesk::platform::linux_impl
