// A status-notifier watcher of the test session: it owns org.kde.StatusNotifierWatcher on
// a connection of its own, records the items that register and the signals they send, and
// reads and drives an item as a panel host would (properties, the menu's layout,
// Activate, the menu's Event). Everything runs on the calling thread's main context:
// calls wait by iterating it, so an item served by the same loop answers them.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// The watcher's interface, as a panel host serves it.
inline constexpr const char* kSniWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Iterates the default main context until `done` holds or `limit` has passed.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

struct MenuLayoutEntry {
  std::int32_t id = 0;
  bool separator = false;
  std::string label;
  bool enabled = true;
};

struct SniPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
  // A, R, G, B of the pixel at (x, y).
  std::vector<std::uint8_t> pixel(int x, int y) const;
};

class FakeSniWatcher {
 public:
  // Connects and takes the watcher's name; an error when the name is taken.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeSniWatcher>, std::string> start();
  // Closes the connection: the name goes with it.
  ~FakeSniWatcher();

  // The services named in RegisterStatusNotifierItem, in order.
  std::vector<std::string> registrations() const { return registrations_; }
  bool wait_registration(std::size_t count = 1);
  // Says the item `name` is gone, as a host does that dropped it; from this watcher's own
  // connection, or from another one (`from_elsewhere`) that only claims to be the watcher.
  void drop_item(const std::string& name, bool from_elsewhere = false);
  // The names of the item signals received, in order.
  std::vector<std::string> item_signals() const { return signals_; }

  // The last registered item's property `name`, unboxed; an error for a failed call.
  [[nodiscard]] std::expected<GVariant*, std::string> property(const std::string& name);
  [[nodiscard]] std::expected<std::string, std::string> string_property(const std::string& name);
  [[nodiscard]] std::expected<SniPixmap, std::string> icon_pixmap();
  // The top level of the item's menu.
  [[nodiscard]] std::expected<std::vector<MenuLayoutEntry>, std::string> menu_layout();
  [[nodiscard]] std::expected<void, std::string> activate(std::int32_t x, std::int32_t y);
  // Event(id, "clicked") on the menu item labelled `label`.
  [[nodiscard]] std::expected<void, std::string> click_menu_item(const std::string& label);
  // Event(0, `name`) on the menu's root: "opened" or "closed", as a host says it shows the menu.
  [[nodiscard]] std::expected<void, std::string> menu_shown_event(const std::string& name);

 private:
  FakeSniWatcher() = default;
  [[nodiscard]] std::expected<GVariant*, std::string> call(const std::string& dest, const std::string& path,
                                                           const char* iface, const char* method, GVariant* params);
  std::string item_service() const { return registrations_.empty() ? std::string() : registrations_.back(); }

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  guint signal_id_ = 0;
  std::vector<std::string> registrations_;
  std::vector<std::string> signals_;
};

}  // namespace vesk::test
