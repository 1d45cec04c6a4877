#include "support/fake_sni_watcher.h"

#include <thread>

namespace vesk::test {

namespace {

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer self) {
  std::string p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  (void)self;
  return g_variant_builder_end(&list);
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::uint8_t> SniPixmap::pixel(int x, int y) const {
  auto at = argb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 4;
  return {at, at + 4};
}

std::expected<std::unique_ptr<FakeSniWatcher>, std::string> FakeSniWatcher::start() {
  std::unique_ptr<FakeSniWatcher> w(new FakeSniWatcher());
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected(take_error(error));
  w->bus_ = g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
  g_free(address);
  if (!w->bus_) return std::unexpected(take_error(error));
  g_dbus_connection_set_exit_on_close(w->bus_, FALSE);
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSniWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, watcher_property, nullptr, {}};
  w->object_id_ = g_dbus_connection_register_object(w->bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                    w.get(), nullptr, &error);
  if (!w->object_id_) return std::unexpected(take_error(error));
  w->signal_id_ = g_dbus_connection_signal_subscribe(w->bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, w.get(), nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(w->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error));
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  if (code != 1) return std::unexpected(std::string("the watcher's name is taken"));
  return w;
}

FakeSniWatcher::~FakeSniWatcher() {
  if (!bus_) return;
  if (signal_id_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool FakeSniWatcher::wait_registration(std::size_t count) {
  return pump_until([&] { return registrations_.size() >= count; });
}

void FakeSniWatcher::drop_item(const std::string& name, bool from_elsewhere) {
  GDBusConnection* from = bus_;
  if (from_elsewhere) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    from = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
    g_free(address);
    if (!from) return;
  }
  g_dbus_connection_emit_signal(from, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemUnregistered", g_variant_new("(s)", name.c_str()), nullptr);
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
  if (from_elsewhere) {
    g_dbus_connection_close_sync(from, nullptr, nullptr);
    g_object_unref(from);
  }
}

void FakeSniWatcher::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                               GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* w = static_cast<FakeSniWatcher*>(self);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // A path names an object of the caller itself.
    w->registrations_.push_back(service[0] == '/' ? std::string(sender) : std::string(service));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakeSniWatcher::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant*, gpointer self) {
  static_cast<FakeSniWatcher*>(self)->signals_.emplace_back(signal);
}

std::expected<GVariant*, std::string> FakeSniWatcher::call(const std::string& dest, const std::string& path,
                                                           const char* iface, const char* method, GVariant* params) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } pending;
  g_dbus_connection_call(
      bus_, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!p->reply) p->error = take_error(error);
        p->done = true;
      },
      &pending);
  if (!pump_until([&] { return pending.done; })) return std::unexpected(std::string("no answer"));
  if (!pending.reply) return std::unexpected(pending.error);
  return pending.reply;
}

std::expected<GVariant*, std::string> FakeSniWatcher::property(const std::string& name) {
  auto reply = call(item_service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
  if (!reply) return reply;
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  return value;
}

std::expected<std::string, std::string> FakeSniWatcher::string_property(const std::string& name) {
  auto value = property(name);
  if (!value) return std::unexpected(value.error());
  std::string text;
  if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(*value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(*value, nullptr);
  } else {
    gchar* printed = g_variant_print(*value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(*value);
  return text;
}

std::expected<SniPixmap, std::string> FakeSniWatcher::icon_pixmap() {
  auto value = property("IconPixmap");
  if (!value) return std::unexpected(value.error());
  SniPixmap out;
  if (g_variant_n_children(*value) != 1) {
    g_variant_unref(*value);
    return std::unexpected(std::string("not one pixmap"));
  }
  GVariant* first = g_variant_get_child_value(*value, 0);
  GVariant* bytes = nullptr;
  g_variant_get(first, "(ii@ay)", &out.width, &out.height, &bytes);
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  out.argb.assign(data, data + size);
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(*value);
  return out;
}

std::expected<std::vector<MenuLayoutEntry>, std::string> FakeSniWatcher::menu_layout() {
  auto path = string_property("Menu");
  if (!path) return std::unexpected(path.error());
  const char* names[] = {nullptr};
  auto reply =
      call(item_service(), *path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, names));
  if (!reply) return std::unexpected(reply.error());
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuLayoutEntry> out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuLayoutEntry entry;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, &grandchildren);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* text = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.separator = std::string(text) == "separator";
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) entry.enabled = enabled;
    g_variant_dict_clear(&dict);
    out.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*reply);
  return out;
}

std::expected<void, std::string> FakeSniWatcher::activate(std::int32_t x, std::int32_t y) {
  auto reply = call(item_service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                    g_variant_new("(ii)", x, y));
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

std::expected<void, std::string> FakeSniWatcher::click_menu_item(const std::string& label) {
  auto layout = menu_layout();
  if (!layout) return std::unexpected(layout.error());
  for (const auto& entry : *layout) {
    if (entry.label != label) continue;
    auto path = string_property("Menu");
    if (!path) return std::unexpected(path.error());
    auto reply = call(item_service(), *path, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
  }
  return std::unexpected("no menu item labelled \"" + label + "\"");
}

std::expected<void, std::string> FakeSniWatcher::menu_shown_event(const std::string& name) {
  auto path = string_property("Menu");
  if (!path) return std::unexpected(path.error());
  auto reply = call(item_service(), *path, "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", 0, name.c_str(), g_variant_new_int32(0), 0u));
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

}  // namespace vesk::test
