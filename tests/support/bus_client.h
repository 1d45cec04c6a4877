// A test's own clients of its session bus, and the main loop run until something happened.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vesk::test {

// Runs the main context until `done` or the limit; whether `done`.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    g_usleep(5000);
  }
  return true;
}

// A client of its own on the session bus $DBUS_SESSION_BUS_ADDRESS names.
inline GDBusConnection* connect_to_session_bus() {
  return g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                nullptr, nullptr, nullptr);
}

// Makes `bus` the owner of `name` (not queued); whether it is.
inline bool own_name(GDBusConnection* bus, const char* name) {
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!owned) return false;
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  return reply == 1;
}

}  // namespace vesk::test
