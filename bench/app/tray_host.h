// The panel host of the desktop benchmarks: it owns org.kde.StatusNotifierWatcher on the
// session bus, takes every item that registers and, as a tray does, reads again only what an
// item's change signal names (NewTitle: Title, NewIcon: IconPixmap, ...). It polls nothing,
// so an idle item costs what a real tray makes it cost. Its connection is served on a thread
// of its own; `activate` is the left click of a member.
#pragma once

#include "monotonic.h"
#include "support/fake_sni_watcher.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::bench {

class TrayHost {
 public:
  TrayHost() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex started;
    std::string error;
    bool ready = false;
    std::unique_lock lock(started);
    std::condition_variable cv;
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(context_);
      std::string why = connect();
      {
        std::lock_guard l(started);
        error = why;
        ready = true;
      }
      cv.notify_one();
      if (why.empty()) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    cv.wait(lock, [&] { return ready; });
    if (!error.empty()) {
      lock.unlock();
      thread_.join();
      throw std::runtime_error("tray host: " + error);
    }
  }

  ~TrayHost() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The bus names of the items registered so far, in order.
  std::vector<std::string> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }

  // Activate(x, y) on `item`: the instant the call went out (CLOCK_MONOTONIC ns), or nullopt
  // when it failed.
  std::optional<long long> activate(const std::string& item, int x, int y) {
    const long long sent = monotonic_ns();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, item.c_str(), "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!reply) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    g_variant_unref(reply);
    return sent;
  }

  // The process that owns bus name `name` on this session bus (the session's keyring
  // daemon: org.freedesktop.secrets); nullopt when nobody does.
  std::optional<pid_t> pid_of(const std::string& name) const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    guint32 owner = 0;
    g_variant_get(reply, "(u)", &owner);
    g_variant_unref(reply);
    return static_cast<pid_t>(owner);
  }

  // The item served by process `pid`; empty when none registered.
  std::string item_of(pid_t pid) const {
    for (const std::string& name : items())
      if (pid_of(name) == pid) return name;
    return {};
  }

  // A click on the top-level menu entry labelled `label` of `item`'s menu; false when the
  // menu has no such entry or the click was refused.
  bool click_menu(const std::string& item, const std::string& label) {
    std::vector<std::string> ignored;
    return click_menu(item, label, ignored);
  }

  // The same, with the labels the menu showed.
  bool click_menu(const std::string& item, const std::string& label, std::vector<std::string>& labels) {
    labels.clear();
    GVariant* layout =
        g_dbus_connection_call_sync(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)),
                                    G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (!layout) return false;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::optional<gint32> id;
    for (gsize i = 0, n = g_variant_n_children(children); i < n && !id; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 child_id = 0;
      g_variant_get_child(child, 0, "i", &child_id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text) && text) {
        labels.emplace_back(text);
        if (label == text) id = child_id;
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (!id) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                                  g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // Properties read after change signals, per property name.
  std::map<std::string, int> reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::string connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return take(error);
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) return take(error);
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(vesk::test::kSniWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    if (!g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                           &error))
      return take(error);
    g_dbus_connection_signal_subscribe(bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    g_dbus_connection_signal_subscribe(bus_, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_layout, this, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return take(error);
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code == 1 ? std::string() : "the watcher's name is taken";
  }

  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text.empty() ? "unknown error" : text;
  }

  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* host = static_cast<TrayHost*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
      {
        std::lock_guard lock(host->mu_);
        host->items_.push_back(name);
      }
      // A tray reads the item once when it comes.
      for (const char* p : {"Title", "IconPixmap", "ToolTip", "XAyatanaLabel", "Menu"}) host->read(bus, name, p);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                        GVariant*, gpointer self) {
    static const std::map<std::string, const char*> kReads = {{"NewTitle", "Title"},
                                                              {"NewIcon", "IconPixmap"},
                                                              {"NewToolTip", "ToolTip"},
                                                              {"XAyatanaNewLabel", "XAyatanaLabel"},
                                                              {"NewStatus", "Status"}};
    if (auto it = kReads.find(signal); it != kReads.end()) static_cast<TrayHost*>(self)->read(bus, sender, it->second);
  }

  // A changed menu is read again whole, as a tray does before it next opens it.
  static void on_layout(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                        GVariant*, gpointer self) {
    auto* host = static_cast<TrayHost*>(self);
    {
      std::lock_guard lock(host->mu_);
      ++host->reads_["GetLayout"];
    }
    g_dbus_connection_call(bus, sender, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, on_read, nullptr);
  }

  void read(GDBusConnection* bus, const std::string& item, const char* property) {
    {
      std::lock_guard lock(mu_);
      ++reads_[property];
    }
    g_dbus_connection_call(bus, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, on_read, nullptr);
  }

  static void on_read(GObject* bus, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply) g_variant_unref(reply);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> items_;
  std::map<std::string, int> reads_;
};

}  // namespace vesk::bench
