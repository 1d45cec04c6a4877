#include "linux/shortcut/portal_shortcut.h"

#include "base/log.h"
#include "linux/shortcut/x11_shortcut.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace vesk::platform::linux_impl {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionToken = "vesk_panel";
constexpr std::string_view kDeclined = "the member declined the shortcut";

std::string token() {
  static std::atomic<int> count{0};
  return fmt::format("vesk{}_{}", ::getpid(), ++count);
}

// The path the portal gives the request made with `handle_token`: the caller's unique name
// without its colon, its dots as underscores.
std::string request_path(GDBusConnection* bus, const std::string& handle_token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, handle_token);
}

bool lists_shortcut(GVariant* results, const std::string& id) {
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!shortcuts) return false;
  bool found = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* name = nullptr;
  GVariant* details = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &name, &details))
    if (id == name) found = true;
  g_variant_unref(shortcuts);
  return found;
}

}  // namespace

std::expected<std::string, std::string> portal_trigger(std::string_view shortcut) {
  auto accelerator = shortcut_accelerator(shortcut);
  if (!accelerator) return accelerator;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator->c_str(), &key, &mods);
  const gchar* key_name = key ? gdk_keyval_name(key) : nullptr;
  if (!key_name) return std::unexpected(fmt::format("no key in \"{}\"", shortcut));
  std::string trigger;
  if (mods & GDK_CONTROL_MASK) trigger += "CTRL+";
  if (mods & GDK_MOD1_MASK) trigger += "ALT+";
  if (mods & GDK_SHIFT_MASK) trigger += "SHIFT+";
  if (mods & GDK_SUPER_MASK) trigger += "LOGO+";
  return trigger + key_name;
}

std::expected<GDBusConnection*, std::string> shortcut_session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) return bus;
  std::string text = fmt::format("no session bus: {}", error->message);
  g_error_free(error);
  return std::unexpected(text);
}

PortalShortcut::~PortalShortcut() {
  if (session_again_timer_) g_source_remove(session_again_timer_);
  if (portal_watch_) g_bus_unwatch_name(portal_watch_);
  drop_closed_subscription();
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (bus_ && !session_.empty())
    g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::expected<void, std::string> PortalShortcut::register_shortcut(std::string_view shortcut,
                                                                   std::function<void()> on_press) {
  if (!shortcut_.empty()) return std::unexpected(std::string("the desktop's portal takes one shortcut of ours"));
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return std::unexpected(trigger.error());
  auto bus = shortcut_session_bus();
  if (!bus) return std::unexpected(bus.error());
  bus_ = *bus;
  shortcut_ = std::string(shortcut);
  trigger_ = *trigger;
  on_press_ = std::move(on_press);
  // Only the portal's own signals for our session count; the bus resolves the portal's name.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, kPortalName, kShortcutsInterface, "Activated",
                                                              kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              &PortalShortcut::on_activated, this, nullptr));
  // A portal that ends takes our session with it.
  portal_watch_ = g_bus_watch_name_on_connection(bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                 &PortalShortcut::on_portal_vanished, this, nullptr);
  create_session();
  return {};
}

void PortalShortcut::create_session() {
  GVariantBuilder options;
  begin_request(&options, &PortalShortcut::on_session_created);
  // One name across the agent's runs: some portals keep the binding under it, and a binding
  // of each earlier run would hold the keys against this one.
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
  // Older portals bind what the session is created with, and open their settings on a
  // later bind; newer ones bind only on BindShortcuts.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kShortcutsInterface, "CreateSession",
                         g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &PortalShortcut::on_call_done, new Call{weak_from_this(), "CreateSession"});
}

void PortalShortcut::bind_shortcuts() {
  GVariantBuilder options;
  begin_request(&options, &PortalShortcut::on_bound);
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kShortcutsInterface, "BindShortcuts",
                         g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcut_list(), "", &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &PortalShortcut::on_call_done,
                         new Call{weak_from_this(), "BindShortcuts"});
}

// Starts the options of a request with its handle token; the portal's answer goes to `step`.
void PortalShortcut::begin_request(GVariantBuilder* options, Step step) {
  const std::string handle_token = token();
  await_response(handle_token, step);
  g_variant_builder_init(options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
}

GVariant* PortalShortcut::shortcut_list() const {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(kPanelShortcutDescription));
  g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kPanelShortcutId, g_variant_builder_end(&details));
  return g_variant_builder_end(&shortcuts);
}

// Subscribed before the call: the portal may answer before the call's own reply arrives.
void PortalShortcut::await_response(const std::string& handle_token, Step step) {
  auto* waiting = new Response{weak_from_this(), step, 0};
  waiting->subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kRequestInterface, "Response", request_path(bus_, handle_token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcut::on_response, waiting,
      [](gpointer data) { delete static_cast<Response*>(data); });
  subscriptions_.push_back(waiting->subscription);
}

void PortalShortcut::fail(const std::string& error) {
  if (failed_) return;
  failed_ = true;
  log_shortcut_failure(shortcut_, error);
  if (error == kDeclined || !x11_grab_ || x11_grabbed_) return;
  if (auto grabbed = x11_grab_->register_shortcut(shortcut_, on_press_); !grabbed) {
    logf("panel shortcut {}: no X grab in its place: {}", shortcut_, grabbed.error());
    return;
  }
  x11_grabbed_ = true;
  logf("panel shortcut {}: an X grab stands in, for X windows only", shortcut_);
}

void PortalShortcut::drop_closed_subscription() {
  if (closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  closed_subscription_ = 0;
}

void PortalShortcut::session_lost() {
  drop_closed_subscription();
  session_.clear();
  if (!session_again_timer_)
    session_again_timer_ = g_timeout_add(session_again_ms_, &PortalShortcut::on_session_again, this);
}

gboolean PortalShortcut::on_session_again(gpointer data) {
  auto* self = static_cast<PortalShortcut*>(data);
  self->session_again_timer_ = 0;
  self->failed_ = false;
  self->create_session();
  return G_SOURCE_REMOVE;
}

void PortalShortcut::on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GVariant*, gpointer data) {
  static_cast<PortalShortcut*>(data)->session_lost();
}

void PortalShortcut::on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<PortalShortcut*>(data);
  if (!self->session_.empty()) self->session_lost();
}

void PortalShortcut::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  if (auto self = call->self.lock())
    self->fail(fmt::format("the desktop's shortcut portal: {}: {}", call->method, error->message));
  g_error_free(error);
}

void PortalShortcut::on_response(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data) {
  auto* waiting = static_cast<Response*>(data);
  auto self = waiting->self.lock();
  // Each request answers once; the subscription goes with it (and frees `waiting`).
  const guint subscription = waiting->subscription;
  const Step step = waiting->step;
  if (self) std::erase(self->subscriptions_, subscription);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (!self) return;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
    self->fail(fmt::format("the desktop's shortcut portal answered with \"{}\"", g_variant_get_type_string(params)));
    return;
  }
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  if (code != 0)
    self->fail(code == 1 ? std::string(kDeclined) : fmt::format("the desktop's shortcut portal answered {}", code));
  else
    ((*self).*step)(results);
  g_variant_unref(results);
}

void PortalShortcut::on_session_created(GVariant* results) {
  // A string as the portal's documentation has it; some portals send an object path.
  GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
  const bool usable = handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                                 g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH));
  if (usable) session_ = g_variant_get_string(handle, nullptr);
  if (handle) g_variant_unref(handle);
  if (!usable || !g_variant_is_object_path(session_.c_str())) {
    session_.clear();
    fail("the desktop's shortcut portal gave no session");
    return;
  }
  drop_closed_subscription();
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcut::on_session_closed, this, nullptr);
  if (!lists_shortcut(results, kPanelShortcutId)) bind_shortcuts();
}

void PortalShortcut::on_bound(GVariant*) {}

void PortalShortcut::on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
  auto* self = static_cast<PortalShortcut*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (self->session_.empty() || self->session_ != session || std::string_view(id) != kPanelShortcutId) return;
  auto on_press = self->on_press_;
  if (on_press) on_press();
}

}  // namespace vesk::platform::linux_impl
