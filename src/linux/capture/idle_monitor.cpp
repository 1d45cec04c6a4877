#include "linux/capture/idle_monitor.h"

#include "linux/capture/logind.h"

namespace vesk::platform::linux_impl {
namespace {

// One call without activation: a monitor that is not running is no monitor.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* method,
               const GVariantType* reply_type, const char* interface = nullptr) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface ? interface : name, method, nullptr, reply_type,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

}  // namespace

SessionIdleMonitor::~SessionIdleMonitor() {
  std::lock_guard lock(mu_);
  close();
}

void SessionIdleMonitor::close() {
  if (!bus_) return;
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  bus_ = nullptr;
}

std::optional<double> SessionIdleMonitor::idle_seconds() {
  std::lock_guard lock(mu_);
  if (bus_ && g_dbus_connection_is_closed(bus_)) close();
  if (!bus_) bus_ = open_bus(G_BUS_TYPE_SESSION);
  if (!bus_) return std::nullopt;
  // Milliseconds.
  if (GVariant* r = call(bus_, kMutterIdleName, kMutterIdlePath, "GetIdletime", G_VARIANT_TYPE("(t)"))) {
    guint64 ms = 0;
    g_variant_get(r, "(t)", &ms);
    g_variant_unref(r);
    return static_cast<double>(ms) / 1000.0;
  }
  // Whole seconds.
  if (GVariant* r = call(bus_, kScreenSaverName, kScreenSaverPath, "GetSessionIdleTime", G_VARIANT_TYPE("(u)"))) {
    guint32 s = 0;
    g_variant_get(r, "(u)", &s);
    g_variant_unref(r);
    return static_cast<double>(s);
  }
  return std::nullopt;
}

bool SessionIdleMonitor::screen_saver_active() {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < std::size(kScreenSavers); ++i) {
    if (!owners.worth_asking(i)) continue;
    if (auto heard = owners.heard_active(i)) return *heard;
    if (bus_ && g_dbus_connection_is_closed(bus_)) close();
    if (!bus_) bus_ = open_bus(G_BUS_TYPE_SESSION);
    if (!bus_) return false;
    const ScreenSaverObject& saver = kScreenSavers[i];
    if (GVariant* r = call(bus_, saver.name, saver.path, "GetActive", G_VARIANT_TYPE("(b)"), saver.interface)) {
      gboolean active = FALSE;
      g_variant_get(r, "(b)", &active);
      g_variant_unref(r);
      return active;
    }
  }
  return false;
}

}  // namespace vesk::platform::linux_impl
