#include "support/fake_notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct FakeNotificationServer::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  GDBusConnection* connection = nullptr;  // the server thread's only
  guint registration = 0;
  guint owner = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<NotifyCall> calls;
  std::uint32_t next_id = 1;
  bool refusing = false;
  std::size_t refused = 0;
  enum class Name { none, acquired, lost } name = Name::none;

  State() {
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  ~State() {
    run([this] { release(); });
    run([this] { g_main_loop_quit(loop); });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs `fn` on the server thread and waits for it.
  void run(std::function<void()> fn) {
    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;
    std::function<void()> job = [&] {
      fn();
      std::lock_guard g(done_mu);
      done = true;
      done_cv.notify_all();
    };
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock g(done_mu);
    done_cv.wait(g, [&] { return done; });
  }

  void release() {
    if (owner) g_bus_unown_name(owner);
    owner = 0;
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    connection = nullptr;
    std::lock_guard g(mu);
    name = Name::none;
  }

  void acquire() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    // A connection of its own, so the server is another peer on the bus even in-process.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!connection) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&State::on_call, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        connection, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<State*>(self)->set_name(Name::acquired); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<State*>(self)->set_name(Name::lost); }, this,
        nullptr);
  }

  void set_name(Name n) {
    std::lock_guard g(mu);
    name = n;
    cv.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "sound", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "vesk-fake", "vesk", "1", "1.2"));
    } else if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "Notify") {
      self->on_notify(params, invocation);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  void on_notify(GVariant* params, GDBusMethodInvocation* invocation) {
    NotifyCall call;
    const gchar *app, *icon, *summary, *body;
    GVariantIter *actions, *hints;
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions, &hints,
                  &call.expire_timeout);
    call.app_name = app;
    call.app_icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      call.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::lock_guard g(mu);
    if (refusing) {
      ++refused;
      cv.notify_all();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                 "notices are switched off");
      return;
    }
    call.id = call.replaces_id ? call.replaces_id : next_id++;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    calls.push_back(std::move(call));
    cv.notify_all();
  }
};

FakeNotificationServer::FakeNotificationServer() : state_(std::make_shared<State>()) {}
FakeNotificationServer::~FakeNotificationServer() = default;

bool FakeNotificationServer::start(std::chrono::milliseconds limit) {
  state_->run([s = state_.get()] { s->acquire(); });
  std::unique_lock g(state_->mu);
  return state_->cv.wait_for(g, limit, [&] { return state_->name != State::Name::none; }) &&
         state_->name == State::Name::acquired;
}

void FakeNotificationServer::stop() {
  state_->run([s = state_.get()] { s->release(); });
}

void FakeNotificationServer::set_refusing(bool refusing) {
  std::lock_guard g(state_->mu);
  state_->refusing = refusing;
}

std::vector<NotifyCall> FakeNotificationServer::calls() const {
  std::lock_guard g(state_->mu);
  return state_->calls;
}

bool FakeNotificationServer::wait_for_refused(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock g(state_->mu);
  return state_->cv.wait_for(g, limit, [&] { return state_->refused >= count; });
}

bool FakeNotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([count](const std::vector<NotifyCall>& calls) { return calls.size() >= count; }, limit);
}

bool FakeNotificationServer::wait_until(const std::function<bool(const std::vector<NotifyCall>&)>& done,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock g(state_->mu);
  return state_->cv.wait_for(g, limit, [&] { return !state_->calls.empty() && done(state_->calls); });
}

bool FakeNotificationServer::invoke_action(std::uint32_t id, const std::string& key) {
  bool sent = false;
  state_->run([&, s = state_.get()] {
    if (!s->connection) return;
    sent = g_dbus_connection_emit_signal(s->connection, nullptr, kPath, kName, "ActionInvoked",
                                         g_variant_new("(us)", id, key.c_str()), nullptr) &&
           g_dbus_connection_emit_signal(s->connection, nullptr, kPath, kName, "NotificationClosed",
                                         g_variant_new("(uu)", id, 2u), nullptr);
  });
  return sent;
}

}  // namespace vesk::test
