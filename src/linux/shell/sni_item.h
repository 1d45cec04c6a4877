// The menu-bar item on Linux: a StatusNotifierItem object on the session bus with its
// menu exported by a DbusmenuServer. It registers with the status-notifier watcher and
// again whenever a watcher appears; without one it waits.
#pragma once

#include "platform/app.h"

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _DbusmenuServer;
struct _DbusmenuMenuitem;

namespace vesk::platform::linux_impl {

inline constexpr std::string_view kSniItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kSniMenuPath = "/MenuBar";
inline constexpr std::string_view kSniWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kSniItemInterface = "org.kde.StatusNotifierItem";

// `raster` as the item's pixmap: ARGB32 in network byte order, colour not premultiplied.
std::vector<std::uint8_t> sni_pixmap_bytes(const Raster& raster);

// The item's title: its name, then the label (the counted time) when there is one, for
// the hosts that show no label.
std::string sni_title(std::string_view name, std::string_view label);

// The item's description for screen readers: its name, then its state ("Vesk, counting").
std::string sni_accessible_desc(std::string_view name, std::string_view state_words);

// A menu label as dbusmenu shows it: "_" marks a mnemonic there, so it is doubled.
std::string dbusmenu_label(std::string_view label);

class SniItem final : public TrayItem {
 public:
  // Main thread. Exports the item and its menu on the session bus.
  [[nodiscard]] static std::expected<std::shared_ptr<SniItem>, std::string> create(const TrayItemSpec& spec);
  ~SniItem() override;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  std::string id() const override { return id_; }
  std::expected<std::optional<Rect>, std::string> rect() override;
  ShellResult set_title(const std::optional<std::string>& title) override;
  ShellResult set_icon(const Raster& icon) override;
  ShellResult set_icon_as_template(bool is_template) override;
  ShellResult set_icon_name(const std::string& name) override;
  ShellResult set_menu(const Menu& menu) override;
  ShellResult set_state_words(const std::string& words) override;

  // The bus name the item registers under.
  std::string bus_name() const { return bus_name_; }

 private:
  explicit SniItem(const TrayItemSpec& spec);

  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                   const gchar* name, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_item_unregistered(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                   const gchar* signal, GVariant* params, gpointer self);
  static gboolean on_register_again(gpointer self);
  static gboolean on_no_host_timeout(gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_theme_changed(GObject*, GParamSpec*, gpointer self);
  static void on_palette_changed(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                 const gchar* signal, GVariant* params, gpointer self);
  static void on_item_activated(_DbusmenuMenuitem* item, guint timestamp, gpointer self);
  static gboolean on_menu_opened_or_closed(_DbusmenuMenuitem* root, const gchar* name, GVariant*, guint, gpointer self);
  static gboolean on_chosen_timeout(gpointer self);
  void run_chosen();
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer served);

  void register_with_watcher();
  void emit(const char* signal, GVariant* params = nullptr);
  // Main thread: the pixmap from the icon, the template flag and the theme.
  void refresh_pixmap();
  void build_menu(const Menu& menu);
  GVariant* pixmap_variant() const;

  std::string id_;
  std::string tooltip_;
  // Main thread only.
  std::string state_words_;
  std::string icon_theme_path_;
  std::function<void(const TrayIconEvent&)> on_icon_event_;
  std::function<void(std::string_view)> on_menu_event_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  // The watcher's word that it dropped an item, and the registration again that follows
  // when the item was ours (a host whose set-up of the item failed drops it while we live).
  guint unregistered_sub_ = 0;
  guint register_again_timer_ = 0;
  int registrations_left_ = 0;
  // Whether a watcher ever appeared; the item's one word when none did in time.
  bool watcher_seen_ = false;
  std::function<void()> on_no_host_;
  guint no_host_timer_ = 0;
  gulong theme_handlers_[2] = {0, 0};
  // The desktop's word that its colour scheme changed.
  guint palette_sub_ = 0;
  _DbusmenuServer* menu_server_ = nullptr;
  Menu menu_;
  // The live menu's entries by dbusmenu item id.
  std::map<int, MenuEntry> menu_entries_;
  // A choice made while the host shows the menu runs once the host says it closed it (or a
  // moment later from a host that never says so): GNOME Shell on Xorg gives the keyboard
  // back to the window behind when its menu closes, which would take it from a panel the
  // choice has just shown.
  bool menu_shown_ = false;
  std::optional<std::string> chosen_;
  guint chosen_timer_ = 0;
  // Cancels the registrations still under way when the item goes.
  GCancellable* cancel_ = nullptr;

  // Main thread only.
  Raster icon_;
  bool icon_is_template_ = false;
  std::string icon_name_;
  std::vector<std::uint8_t> pixmap_;
  std::string label_;

  // The label as the bus's own thread answers a host's reads of it (on_message).
  struct ServedLabel {
    std::mutex mutex;
    std::string tooltip;
    std::string label;
  };
  std::shared_ptr<ServedLabel> served_ = std::make_shared<ServedLabel>();
  guint filter_id_ = 0;

  mutable std::mutex rect_mutex_;
  std::optional<Rect> rect_;
};

}  // namespace vesk::platform::linux_impl
