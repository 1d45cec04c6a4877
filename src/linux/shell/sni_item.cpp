#include "linux/shell/sni_item.h"

#include "base/log.h"
#include "base/scheduling.h"
#include "linux/base/own_threads.h"
#include "linux/shell/gtk_main_thread.h"
#include "linux/shell/gtk_window.h"
#include "tray/tray_icon.h"
#include "webui/app_config.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace vesk::platform::linux_impl {

namespace {

// How long a choice made in the shown menu waits for the host to say the menu closed.
constexpr guint kChosenWaitMs = 500;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The grey of the panel's theme that stands in for the tint a template image would get.
// The bar's own brightness is unknown (GNOME's is black under a light theme): the other
// grey rims the mark, so it reads on either.
tray::Rgb template_grey() { return current_theme() == Theme::dark ? tray::kMarkDark : tray::kMarkLight; }
tray::Rgb rim_grey() { return current_theme() == Theme::dark ? tray::kMarkLight : tray::kMarkDark; }

std::string bus_name_for_process() {
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// GLib's one bus thread carries every connection of the process; it is made with the first
// and lives as long as the process. It answers the host's reads of the item each minute and
// hands replies to the run time: as background work it does not take the CPU from the
// thread that woke it while that one still holds the queue's lock.
void schedule_bus_thread_as_background() {
  for (const auto& thread : linux_impl::own_threads())
    if (thread.name == "gdbus") (void)rt::schedule_as_background(thread.tid);
}

}  // namespace

std::vector<std::uint8_t> sni_pixmap_bytes(const Raster& raster) {
  std::vector<std::uint8_t> out(raster.rgba.size());
  for (std::size_t i = 0; i + 3 < raster.rgba.size(); i += 4) {
    const std::uint8_t a = raster.rgba[i + 3];
    out[i] = a;
    for (int c = 0; c < 3; ++c)
      out[i + 1 + c] = a ? static_cast<std::uint8_t>(std::min(255u, (raster.rgba[i + c] * 255u + a / 2) / a)) : 0;
  }
  return out;
}

std::string sni_title(std::string_view name, std::string_view label) {
  std::string title(name);
  if (!label.empty()) title += " " + std::string(label);
  return title;
}

std::string sni_accessible_desc(std::string_view name, std::string_view state_words) {
  std::string desc(name);
  if (!state_words.empty()) desc += ", " + std::string(state_words);
  return desc;
}

namespace {

// The properties that carry the label; nullptr for the others.
GVariant* label_property(std::string_view name, const std::string& tooltip, const std::string& label) {
  if (name == "Title") return g_variant_new_string(sni_title(tooltip, label).c_str());
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), label.c_str());
  if (name == "XAyatanaLabel") return g_variant_new_string(label.c_str());
  return nullptr;
}

}  // namespace

std::string dbusmenu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

SniItem::SniItem(const TrayItemSpec& spec)
    : id_(spec.id),
      tooltip_(spec.tooltip),
      state_words_(spec.state_words),
      icon_theme_path_(spec.icon_theme_path.string()),
      on_icon_event_(spec.on_icon_event),
      on_menu_event_(spec.on_menu_event) {}

std::expected<std::shared_ptr<SniItem>, std::string> SniItem::create(const TrayItemSpec& spec) {
  std::shared_ptr<SniItem> item(new SniItem(spec));
  GError* error = nullptr;
  item->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!item->bus_) {
    std::string text = "menu-bar item: no session bus: " + std::string(error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  schedule_bus_thread_as_background();
  item->served_->tooltip = item->tooltip_;
  // A host reads the label after each of its signals, every minute of a counted day; the
  // bus's own thread answers those reads, so that they do not wake the main loop.
  item->filter_id_ =
      g_dbus_connection_add_filter(item->bus_, on_message, new std::shared_ptr<ServedLabel>(item->served_),
                                   [](gpointer served) { delete static_cast<std::shared_ptr<ServedLabel>*>(served); });
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  item->object_id_ = g_dbus_connection_register_object(item->bus_, kSniItemPath.data(), item_interface(), &vtable,
                                                       item.get(), nullptr, &error);
  if (!item->object_id_) {
    std::string text = "menu-bar item: " + std::string(error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  // The bus itself answers this call, so waiting for it cannot hold up our own loop.
  item->bus_name_ = bus_name_for_process();
  GVariant* owned =
      g_dbus_connection_call_sync(item->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", item->bus_name_.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::string text = "menu-bar item: bus name: " + std::string(error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  if (reply != 1) return std::unexpected("menu-bar item: bus name " + item->bus_name_ + " is taken");

  item->menu_server_ = dbusmenu_server_new(kSniMenuPath.data());
  item->icon_ = spec.icon;
  item->icon_is_template_ = spec.icon_is_template;
  if (!item->icon_theme_path_.empty()) item->icon_name_ = spec.icon_name;
  item->refresh_pixmap();
  item->build_menu(spec.menu);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    item->theme_handlers_[0] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), item.get());
    item->theme_handlers_[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                                G_CALLBACK(on_theme_changed), item.get());
  }
  // KDE's hosts draw the icon by name in the colours of the scheme they had when they read
  // it, and read it again only when told of a new icon: a change of scheme says so.
  if (!item->icon_theme_path_.empty())
    item->palette_sub_ = g_dbus_connection_signal_subscribe(
        item->bus_, nullptr, "org.kde.KGlobalSettings", "notifyChange", "/KGlobalSettings", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_palette_changed, item.get(), nullptr);
  item->cancel_ = g_cancellable_new();
  item->on_no_host_ = spec.on_no_host;
  if (item->on_no_host_)
    item->no_host_timer_ =
        g_timeout_add(static_cast<guint>(spec.no_host_grace.count()), on_no_host_timeout, item.get());
  item->watch_id_ = g_bus_watch_name_on_connection(item->bus_, kSniWatcherName.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, nullptr, item.get(), nullptr);
  return item;
}

SniItem::~SniItem() {
  if (GtkSettings* settings = gtk_settings_get_default())
    for (gulong handler : theme_handlers_)
      if (handler) g_signal_handler_disconnect(settings, handler);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (unregistered_sub_) g_dbus_connection_signal_unsubscribe(bus_, unregistered_sub_);
  if (palette_sub_) g_dbus_connection_signal_unsubscribe(bus_, palette_sub_);
  if (register_again_timer_) g_source_remove(register_again_timer_);
  if (no_host_timer_) g_source_remove(no_host_timer_);
  if (chosen_timer_) g_source_remove(chosen_timer_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (menu_server_) g_object_unref(menu_server_);
  if (bus_ && filter_id_) g_dbus_connection_remove_filter(bus_, filter_id_);
  if (bus_) {
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (!bus_name_.empty())
      g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::expected<std::optional<Rect>, std::string> SniItem::rect() {
  std::lock_guard lock(rect_mutex_);
  return rect_;
}

ShellResult SniItem::set_title(const std::optional<std::string>& title) {
  return call_on_main([this, label = title.value_or("")]() -> ShellResult {
    if (label == label_) return {};
    label_ = label;
    {
      std::lock_guard lock(served_->mutex);
      served_->label = label_;
    }
    emit("NewTitle");
    emit("NewToolTip");
    emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
    return {};
  });
}

ShellResult SniItem::set_icon(const Raster& icon) {
  return call_on_main([this, &icon]() -> ShellResult {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
      return std::unexpected(std::string("menu-bar item: the icon's size does not match its pixels"));
    if (icon.width == icon_.width && icon.height == icon_.height && icon.rgba == icon_.rgba) return {};
    icon_ = icon;
    refresh_pixmap();
    emit("NewIcon");
    return {};
  });
}

ShellResult SniItem::set_icon_as_template(bool is_template) {
  return call_on_main([this, is_template]() -> ShellResult {
    if (is_template == icon_is_template_) return {};
    icon_is_template_ = is_template;
    refresh_pixmap();
    emit("NewIcon");
    return {};
  });
}

ShellResult SniItem::set_icon_name(const std::string& name) {
  return call_on_main([this, &name]() -> ShellResult {
    // Without the icons on disk a host would look the name up in vain.
    if (icon_theme_path_.empty() || name == icon_name_) return {};
    icon_name_ = name;
    emit("NewIcon");
    return {};
  });
}

ShellResult SniItem::set_state_words(const std::string& words) {
  return call_on_main([this, &words]() -> ShellResult {
    if (words == state_words_) return {};
    state_words_ = words;
    // The hosts read each description again only with its icon's signal.
    emit("NewIcon");
    emit("NewAttentionIcon");
    return {};
  });
}

ShellResult SniItem::set_menu(const Menu& menu) {
  return call_on_main([this, &menu]() -> ShellResult {
    // A rebuild gives the items new ids: a host holding the old layout would click nothing.
    if (menu == menu_) return {};
    build_menu(menu);
    return {};
  });
}

void SniItem::refresh_pixmap() {
  pixmap_ =
      sni_pixmap_bytes(tray::with_rim(icon_is_template_ ? tray::tinted(icon_, template_grey()) : icon_, rim_grey()));
}

void SniItem::build_menu(const Menu& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_menu_opened_or_closed), this);
  menu_ = menu;
  menu_entries_.clear();
  for (const auto& entry : menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.label).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      menu_entries_[dbusmenu_menuitem_get_id(item)] = entry;
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

GVariant* SniItem::pixmap_variant() const {
  if (pixmap_.empty()) return empty_pixmaps();
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.data(), pixmap_.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", static_cast<gint32>(icon_.width), static_cast<gint32>(icon_.height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

void SniItem::emit(const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(bus_, nullptr, kSniItemPath.data(), kSniItemInterface.data(), signal, params, nullptr);
}

void SniItem::register_with_watcher() {
  g_dbus_connection_call(bus_, kSniWatcherName.data(), "/StatusNotifierWatcher", kSniWatcherName.data(),
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_, on_registered, nullptr);
}

void SniItem::on_registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // A watcher that went away again is waited for anew; the item itself may be gone.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    logf("menu-bar item: registration failed: {}", error->message);
  g_error_free(error);
}

void SniItem::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->watcher_seen_ = true;
  if (item->unregistered_sub_) g_dbus_connection_signal_unsubscribe(bus, item->unregistered_sub_);
  // Only the watcher's own connection: anyone else could send the signal to make us register.
  item->unregistered_sub_ = g_dbus_connection_signal_subscribe(
      bus, owner, kSniWatcherName.data(), "StatusNotifierItemUnregistered", "/StatusNotifierWatcher", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_item_unregistered, item, nullptr);
  // A few times for each watcher: a host that fails with our item every time is not asked forever.
  item->registrations_left_ = 3;
  // A registration still waiting from the last watcher's drop would register twice with this one.
  if (item->register_again_timer_) {
    g_source_remove(item->register_again_timer_);
    item->register_again_timer_ = 0;
  }
  item->register_with_watcher();
}

void SniItem::on_item_unregistered(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* params, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
  const gchar* name = nullptr;
  g_variant_get(params, "(&s)", &name);
  // Hosts name an item by the name it registered, or by its connection and object path.
  const std::string_view dropped(name);
  const std::string by_path = std::string(g_dbus_connection_get_unique_name(bus)) + "@" + std::string(kSniItemPath);
  if (dropped != item->bus_name_ && dropped != by_path) return;
  if (item->register_again_timer_ || item->registrations_left_ <= 0) return;
  --item->registrations_left_;
  logf("menu-bar item: the host dropped the item; registering again");
  // A moment later: the host may still be tearing the old one down.
  item->register_again_timer_ = g_timeout_add_seconds(2, on_register_again, item);
}

gboolean SniItem::on_register_again(gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->register_again_timer_ = 0;
  item->register_with_watcher();
  return G_SOURCE_REMOVE;
}

gboolean SniItem::on_no_host_timeout(gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->no_host_timer_ = 0;
  if (!item->watcher_seen_ && item->on_no_host_) item->on_no_host_();
  return G_SOURCE_REMOVE;
}

void SniItem::on_theme_changed(GObject*, GParamSpec*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (!item->icon_is_template_) return;
  auto before = item->pixmap_;
  item->refresh_pixmap();
  if (item->pixmap_ != before) item->emit("NewIcon");
}

void SniItem::on_palette_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) return;
  gint32 change = -1;
  g_variant_get_child(params, 0, "i", &change);
  // KGlobalSettings' PaletteChanged: the desktop's colour scheme changed.
  if (change == 0 && !item->icon_name_.empty()) item->emit("NewIcon");
}

void SniItem::on_item_activated(DbusmenuMenuitem* menu_item, guint, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  auto found = item->menu_entries_.find(dbusmenu_menuitem_get_id(menu_item));
  // A host may send clicks on disabled items; they stay without effect.
  if (found == item->menu_entries_.end() || !found->second.enabled) return;
  if (!item->menu_shown_) {
    std::string id = found->second.id;
    if (item->on_menu_event_) item->on_menu_event_(id);
    return;
  }
  item->chosen_ = found->second.id;
  if (!item->chosen_timer_) item->chosen_timer_ = g_timeout_add(kChosenWaitMs, on_chosen_timeout, item);
}

gboolean SniItem::on_menu_opened_or_closed(DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  const std::string_view event = name ? name : "";
  if (event == "opened") item->menu_shown_ = true;
  if (event == "closed") {
    item->menu_shown_ = false;
    item->run_chosen();
  }
  return FALSE;
}

gboolean SniItem::on_chosen_timeout(gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->chosen_timer_ = 0;
  item->menu_shown_ = false;
  item->run_chosen();
  return G_SOURCE_REMOVE;
}

void SniItem::run_chosen() {
  if (chosen_timer_) g_source_remove(chosen_timer_);
  chosen_timer_ = 0;
  auto id = std::exchange(chosen_, std::nullopt);
  if (id && on_menu_event_) on_menu_event_(*id);
}

void SniItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string name = method;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name != "Activate" || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) return;
  gint32 x = 0, y = 0;
  g_variant_get(params, "(ii)", &x, &y);
  Rect rect{Point{static_cast<double>(x), static_cast<double>(y), false}, Extent{1, 1, false}};
  {
    std::lock_guard lock(item->rect_mutex_);
    item->rect_ = rect;
  }
  if (!item->on_icon_event_) return;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::click;
  event.button = TrayIconEvent::Button::left;
  event.state = TrayIconEvent::State::up;
  event.rect = rect;
  item->on_icon_event_(event);
}

GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(std::string(webui::kIdentifier).c_str());
  if (GVariant* v = label_property(p, item->tooltip_, item->label_)) return v;
  if (p == "IconName") return g_variant_new_string(item->icon_name_.c_str());
  // The status stays Active, so a host shows the icon's description; the attention one
  // says the same for a host that shows it all the same.
  if (p == "IconAccessibleDesc" || p == "AttentionAccessibleDesc")
    return g_variant_new_string(sni_accessible_desc(item->tooltip_, item->state_words_).c_str());
  if (p == "IconThemePath") return g_variant_new_string(item->icon_theme_path_.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return item->pixmap_variant();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kSniMenuPath.data());
  return g_variant_new_string("");
}

// On the bus's worker thread, for every message of the connection: a Get of a label
// property of our item is answered here and goes no further; the rest passes on.
GDBusMessage* SniItem::on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer served) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (g_strcmp0(g_dbus_message_get_path(message), kSniItemPath.data()) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Get") != 0)
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) return message;
  const gchar* iface = nullptr;
  const gchar* name = nullptr;
  g_variant_get(body, "(&s&s)", &iface, &name);
  if (g_strcmp0(iface, kSniItemInterface.data()) != 0) return message;
  GVariant* value = nullptr;
  {
    auto& label = **static_cast<std::shared_ptr<ServedLabel>*>(served);
    std::lock_guard lock(label.mutex);
    value = label_property(name, label.tooltip, label.label);
  }
  if (!value) return message;
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_message_set_body(reply, g_variant_new("(v)", value));
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace vesk::platform::linux_impl
