#include "linux/capture/kwin_script.h"

#include "base/log.h"
#include "linux/base/context_thread.h"
#include "linux/base/own_bundle.h"
#include "linux/capture/logind.h"

#include <gio/gio.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

constexpr const char kIntrospection[] =
    "<node>"
    " <interface name='ai.vesk.desktop.Agent'>"
    "  <method name='ActiveWindow'>"
    "   <arg type='s' name='resource_class' direction='in'/>"
    "   <arg type='s' name='desktop_file_name' direction='in'/>"
    "   <arg type='i' name='pid' direction='in'/>"
    "  </method>"
    " </interface>"
    "</node>";

class KWinFocus;

// The running sources, for the unload as the process ends.
std::mutex g_sources_mu;
std::vector<KWinFocus*> g_sources;

// Runs on one thread with a main context of its own and its own session-bus connection,
// so the script's reports are taken whatever the GTK main loop is doing.
class KWinFocus final : public FocusSource {
 public:
  KWinFocus(fs::path script, std::shared_ptr<AppEntries> entries)
      : script_(std::move(script)), entries_(std::move(entries)), own_pid_(getpid()) {
    {
      std::lock_guard lock(g_sources_mu);
      g_sources.push_back(this);
    }
    thread_.run(
        [this] {
          bus_ = open_bus(G_BUS_TYPE_SESSION);
          if (bus_) start();
        },
        [this] {
          if (bus_) finish();
        });
  }

  ~KWinFocus() override {
    {
      std::lock_guard lock(g_sources_mu);
      std::erase(g_sources, this);
    }
    thread_.stop();
  }

  // From any thread: the script out of KWin, and no load after it.
  void unload() {
    std::lock_guard lock(script_mu_);
    withdrawn_ = true;
    unload_locked(kCallTimeoutMs);
  }

  KWinFocus(const KWinFocus&) = delete;
  KWinFocus& operator=(const KWinFocus&) = delete;

  std::optional<FocusReport> focused() override {
    std::lock_guard lock(mu_);
    return report_;
  }

  void on_activated(std::function<void(capture::AppIdentity)> handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  void start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) {
      logf("kwin script: {}", error->message);
      g_clear_error(&error);
      return;
    }
    static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
    object_id_ =
        g_dbus_connection_register_object(bus_, kAgentObjectPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!object_id_) {
      logf("kwin script: {}", error->message);
      g_clear_error(&error);
      return;
    }
    // KWin is watched only once the name is ours: the script's first report, made as it
    // loads, must find us.
    own_id_ = g_bus_own_name_on_connection(bus_, kAgentBusName, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                           on_name_lost, this, nullptr);
  }

  void finish() {
    {
      std::lock_guard lock(script_mu_);
      unload_locked(kCallTimeoutMs);
    }
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  // script_mu_ held.
  void unload_locked(int timeout_ms) {
    if (kwin_owner_.empty() || !loaded_) return;
    loaded_ = false;
    if (!reply_bool(
            call_scripting("unloadScript", g_variant_new("(s)", kKWinScriptName), G_VARIANT_TYPE("(b)"), timeout_ms)))
      logf("kwin script: KWin kept \"{}\" loaded", kKWinScriptName);
  }

  // A call to KWin's scripting object; the reply, of `reply_type` (checked by the call), or
  // null (logged) when it failed. script_mu_ held.
  GVariant* call_scripting(const char* method, GVariant* args, const GVariantType* reply_type,
                           int timeout_ms = kCallTimeoutMs) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kwin_owner_.c_str(), kScriptingPath, kScriptingInterface, method, args,
                                    reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    if (!reply) {
      logf("kwin script: {} failed: {}", method, error->message);
      g_clear_error(&error);
    }
    return reply;
  }

  static bool reply_bool(GVariant* reply) {
    if (!reply) return false;
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Loads our script into the KWin that just appeared. A copy left by an earlier run of the
  // agent would run on, but its report of the window in front went to that run: it goes,
  // and ours, loaded fresh, reports the window in front at once.
  // script_mu_ held.
  void load_script() {
    loaded_ = false;
    if (withdrawn_) return;
    std::error_code ec;
    if (script_.empty() || !fs::is_regular_file(script_, ec)) {
      logf("kwin script: no script at \"{}\"", script_.string());
      return;
    }
    if (reply_bool(call_scripting("isScriptLoaded", g_variant_new("(s)", kKWinScriptName), G_VARIANT_TYPE("(b)"))) &&
        !reply_bool(call_scripting("unloadScript", g_variant_new("(s)", kKWinScriptName), G_VARIANT_TYPE("(b)")))) {
      logf("kwin script: KWin kept the loaded copy of \"{}\"", kKWinScriptName);
      return;
    }
    GVariant* reply =
        call_scripting("loadScript", g_variant_new("(ss)", script_.c_str(), kKWinScriptName), G_VARIANT_TYPE("(i)"));
    if (!reply) return;
    gint32 id = -1;
    g_variant_get(reply, "(i)", &id);
    g_variant_unref(reply);
    if (id < 0) {
      logf("kwin script: KWin did not load \"{}\"", script_.string());
      return;
    }
    loaded_ = true;
    if (GVariant* started = call_scripting("start", nullptr, G_VARIANT_TYPE_UNIT)) g_variant_unref(started);
  }

  void report(const KWinWindow& window) {
    std::function<void(capture::AppIdentity)> handler;
    std::optional<capture::AppIdentity> app =
        kwin_window_app(window, own_pid_, desktop_entry_name, [this](const std::string& resource_class) {
          return entries_ ? entries_->for_window("", "", resource_class) : std::nullopt;
        });
    {
      std::lock_guard lock(mu_);
      report_ = FocusReport{app};
      handler = handler_;
    }
    if (app && handler) handler(std::move(*app));
  }

  void forget() {
    std::lock_guard lock(mu_);
    report_.reset();
  }

  static void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer self) {
    auto* k = static_cast<KWinFocus*>(self);
    k->logged_holder_ = 0;
    if (k->watch_id_) return;
    k->watch_id_ = g_bus_watch_name_on_connection(bus, kKWinName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_kwin_appeared,
                                                  on_kwin_vanished, self, nullptr);
  }

  // Another process holds our name (queued behind it, we take over once it goes), or the
  // bus went away: no script of ours reports meanwhile, and the front app of native windows
  // is unknown.
  static void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer self) {
    auto* k = static_cast<KWinFocus*>(self);
    if (k->watch_id_) g_bus_unwatch_name(k->watch_id_);
    k->watch_id_ = 0;
    {
      std::lock_guard lock(k->script_mu_);
      k->unload_locked(kCallTimeoutMs);
      k->kwin_owner_.clear();
    }
    k->forget();
    if (bus && !g_dbus_connection_is_closed(bus)) k->log_name_holder(bus, name);
  }

  // Says who holds our name, once per holder.
  void log_name_holder(GDBusConnection* bus, const gchar* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    guint32 pid = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    if (pid == logged_holder_) return;
    logged_holder_ = pid;
    if (pid)
      logf(
          "kwin script: {} is taken by another process (pid {}); the front app of native windows is unknown until "
          "it ends",
          name, pid);
    else
      logf("kwin script: {} is taken by another process; the front app of native windows is unknown until it ends",
           name);
  }

  static void on_kwin_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* k = static_cast<KWinFocus*>(self);
    k->forget();
    std::lock_guard lock(k->script_mu_);
    k->kwin_owner_ = owner ? owner : "";
    k->load_script();
  }

  static void on_kwin_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* k = static_cast<KWinFocus*>(self);
    {
      std::lock_guard lock(k->script_mu_);
      k->kwin_owner_.clear();
      k->loaded_ = false;
    }
    k->forget();
  }

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* k = static_cast<KWinFocus*>(self);
    // Only KWin tells us what is in front; any other client of the bus could claim anything.
    if (!k->from_kwin(sender)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports the active window");
      return;
    }
    if (g_strcmp0(method, "ActiveWindow") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    std::optional<KWinWindow> window = parse_kwin_report(params);
    if (!window) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "(ssi) wanted");
      return;
    }
    k->report(*window);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  bool from_kwin(const gchar* sender) {
    std::lock_guard lock(script_mu_);
    return !kwin_owner_.empty() && g_strcmp0(sender, kwin_owner_.c_str()) == 0;
  }

  const fs::path script_;
  const std::shared_ptr<AppEntries> entries_;
  const pid_t own_pid_;

  // The thread's own.
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0, own_id_ = 0, watch_id_ = 0;
  guint32 logged_holder_ = 0;

  // KWin's connection and our script in it; also taken by the unload as the process ends.
  std::mutex script_mu_;
  std::string kwin_owner_;
  bool loaded_ = false;
  bool withdrawn_ = false;

  std::mutex mu_;
  std::optional<FocusReport> report_;
  std::function<void(capture::AppIdentity)> handler_;

  ContextThread thread_;
};

}  // namespace

std::optional<KWinWindow> parse_kwin_report(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssi)"))) return std::nullopt;
  const gchar *resource_class = nullptr, *desktop_file = nullptr;
  gint32 pid = 0;
  g_variant_get(params, "(&s&si)", &resource_class, &desktop_file, &pid);
  return KWinWindow{capped_window_text(resource_class), capped_window_text(desktop_file), pid};
}

std::optional<capture::AppIdentity> kwin_window_app(const KWinWindow& window, pid_t own_pid,
                                                    const EntryNameLookup& entry_name,
                                                    const ClassEntryLookup& class_entry) {
  if (is_agent_window(window.pid, own_pid, {window.desktop_file_name}))
    return capture::make_app_identity(kAgentAppId, kAgentAppName);
  std::optional<AppEntry> claimed;
  if (window.desktop_file_name.empty() && !window.resource_class.empty() && class_entry)
    claimed = class_entry(window.resource_class);
  const std::string& entry_id = claimed ? claimed->id : window.desktop_file_name;
  auto app = window_identity({entry_id, window.resource_class}, entry_id, window.resource_class,
                             [&](const std::string& id) { return claimed ? claimed->name : entry_name(id); });
  if (app) app->pid = window.pid;
  return app;
}

fs::path bundled_kwin_script() {
  const std::optional<fs::path> resources = bundle_resources();
  return resources ? *resources / "kwin" / "vesk-active-window.js" : fs::path();
}

std::unique_ptr<FocusSource> start_kwin_focus(fs::path script, std::shared_ptr<AppEntries> entries) {
  return std::make_unique<KWinFocus>(std::move(script), std::move(entries));
}

void unload_kwin_scripts() {
  std::lock_guard lock(g_sources_mu);
  for (KWinFocus* source : g_sources) source->unload();
}

}  // namespace vesk::platform::linux_impl
