#include "linux/capture/logind.h"

#include <cstdlib>

namespace vesk::platform::linux_impl {

GDBusConnection* open_system_bus() { return open_bus(G_BUS_TYPE_SYSTEM); }

GDBusConnection* open_bus(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  // A bus that goes away must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::string own_session_id() {
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) return id;
  return "auto";
}

std::string session_path(GDBusConnection* bus, const std::string& id) {
  if (!bus) return {};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kLogindName, kLogindPath, kManagerInterface, "GetSession",
                                                g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return {};
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path ? path : "";
  g_variant_unref(reply);
  return out;
}

std::optional<bool> dict_bool(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (!v) return std::nullopt;
  std::optional<bool> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return out;
}

std::optional<capture::SessionProperties> session_properties(GDBusConnection* bus, const std::string& path) {
  if (!bus || path.empty()) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kLogindName, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* dict = g_variant_get_child_value(reply, 0);
  capture::SessionProperties props;
  props.locked_hint = dict_bool(dict, "LockedHint");
  props.active = dict_bool(dict, "Active");
  g_variant_unref(dict);
  g_variant_unref(reply);
  return props;
}

}  // namespace vesk::platform::linux_impl
