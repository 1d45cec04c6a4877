// The panel's shortcut from the desktop's GlobalShortcuts portal (xdg-desktop-portal), for
// Wayland sessions whose compositor lets no client grab keys: the portal binds the trigger
// and tells of each press with its Activated signal.
#pragma once

#include "platform/global_shortcut.h"

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_desktop {

inline constexpr const char* kPanelShortcutId = "panel";
inline constexpr const char* kPanelShortcutDescription = "Show or hide the Vesk panel";

// The process's shared session-bus connection (a reference of the caller's), or why there is
// none, as a refused shortcut's text.
std::expected<GDBusConnection*, std::string> shortcut_session_bus();

// A shortcut text of the app as the portal's trigger ("Alt+Super+R" is "ALT+LOGO+r").
std::expected<std::string, std::string> portal_trigger(std::string_view shortcut);

// Main thread. Registering only starts the talk with the portal: its session and binding
// come later, and a failure then is logged as a refused shortcut is.
class PortalShortcut final : public GlobalShortcut, public std::enable_shared_from_this<PortalShortcut> {
 public:
  PortalShortcut() = default;
  ~PortalShortcut() override;
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;

  [[nodiscard]] std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                                   std::function<void()> on_press) override;

  // The portal's session once it gave one (tests).
  const std::string& session_handle() const { return session_; }

 private:
  using Step = void (PortalShortcut::*)(GVariant* results);
  struct Call {
    std::weak_ptr<PortalShortcut> self;
    const char* method;
  };
  struct Response {
    std::weak_ptr<PortalShortcut> self;
    Step step;
    guint subscription;
  };

  void create_session();
  void bind_shortcuts();
  void begin_request(GVariantBuilder* options, Step step);
  // The panel's shortcut as the portal's a(sa{sv}), floating.
  GVariant* shortcut_list() const;
  void await_response(const std::string& handle_token, Step step);
  void fail(const std::string& error);
  void on_session_created(GVariant* results);
  void on_bound(GVariant* results);

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data);
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data);
  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer data);

  GDBusConnection* bus_ = nullptr;
  std::string shortcut_;
  std::string trigger_;
  std::function<void()> on_press_;
  std::string session_;
  std::vector<guint> subscriptions_;
  bool failed_ = false;
};

}  // namespace vesk::platform::linux_desktop
