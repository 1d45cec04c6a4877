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

namespace vesk::platform::linux_impl {

inline constexpr const char* kPanelShortcutId = "panel";
inline constexpr const char* kPanelShortcutDescription = "Show or hide the Vesk panel";

// The process's shared session-bus connection (a reference of the caller's), or why there is
// none, as a refused shortcut's text.
std::expected<GDBusConnection*, std::string> shortcut_session_bus();

// A shortcut text of the app as the portal's trigger ("Alt+Super+R" is "ALT+LOGO+r").
std::expected<std::string, std::string> portal_trigger(std::string_view shortcut);

// How long after the portal closed our session (or left the bus) it is made again.
inline constexpr guint kPortalSessionAgainMs = 2000;

// Main thread. Registering only starts the talk with the portal: its session and binding
// come later, and a failure then is logged as a refused shortcut is. A session the portal
// closes is made again after kPortalSessionAgainMs; a portal that fails leaves the shortcut
// to `x11_grab` (none without an X display), which fires while an X window has the focus.
class PortalShortcut final : public GlobalShortcut, public std::enable_shared_from_this<PortalShortcut> {
 public:
  explicit PortalShortcut(std::shared_ptr<GlobalShortcut> x11_grab = nullptr,
                          guint session_again_ms = kPortalSessionAgainMs)
      : x11_grab_(std::move(x11_grab)), session_again_ms_(session_again_ms) {}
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
  static void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer data);
  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data);
  // The session is gone: it is made again in a moment.
  void session_lost();
  static gboolean on_session_again(gpointer data);
  void drop_closed_subscription();

  GDBusConnection* bus_ = nullptr;
  std::string shortcut_;
  std::string trigger_;
  std::function<void()> on_press_;
  std::string session_;
  std::vector<guint> subscriptions_;
  guint closed_subscription_ = 0;
  guint portal_watch_ = 0;
  guint session_again_timer_ = 0;
  bool failed_ = false;
  std::shared_ptr<GlobalShortcut> x11_grab_;
  bool x11_grabbed_ = false;
  guint session_again_ms_;
};

}  // namespace vesk::platform::linux_impl
