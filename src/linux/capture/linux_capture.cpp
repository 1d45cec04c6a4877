#include "base/log.h"
#include "capture/browser_tab.h"
#include "capture/session_state.h"
#include "linux/base/session_desktop.h"
#include "linux/browser/browser_bridge.h"
#include "linux/capture/focus_source.h"
#include "linux/capture/gnome_extension_focus.h"
#include "linux/capture/idle_monitor.h"
#include "linux/capture/kwin_script.h"
#include "linux/capture/logind.h"
#include "linux/capture/wayland_idle.h"
#include "linux/capture/x11_desktop.h"
#include "platform/capture.h"

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform {
namespace linux_impl {
namespace {

using capture::SystemEvent;
using Deliver = std::function<void(SystemEvent)>;

// As long as a browser script may take.
constexpr auto kBrowserReadLimit = std::chrono::seconds(2);

// What the event thread saw of _NET_ACTIVE_WINDOW: while it watches, the sample takes the
// window from here instead of asking the server, and every change counts up, so a sample
// that finds the same window and no change since keeps that window's application.
struct ActiveWindowChanges {
  std::atomic<bool> watching{false};
  std::atomic<unsigned long> window{0};
  std::atomic<std::uint64_t> count{0};
};

// Our logind session's properties as the event thread keeps them from logind's
// PropertiesChanged, so a sample need not ask logind each minute. Empty while the thread
// is not subscribed or could not read them (no logind, no session, a closed bus): the
// sample then asks.
struct SessionCache {
  std::mutex mu;
  std::optional<capture::SessionProperties> props;

  void set(std::optional<capture::SessionProperties> p) {
    std::lock_guard lock(mu);
    props = std::move(p);
  }
  void drop() { set(std::nullopt); }
  std::optional<capture::SessionProperties> get() {
    std::lock_guard lock(mu);
    return props;
  }
};

// The watcher of system events: one thread with a main context of its own, holding its own
// X connection and its own system-bus connection. Everything below runs on that thread.
class EventThread {
 public:
  EventThread(std::string session_id, Deliver deliver, SaverOwners* owners, ActiveWindowChanges* window_changes,
              SessionCache* session_cache, std::shared_ptr<AppEntries> entries)
      : session_id_(std::move(session_id)),
        deliver_(std::move(deliver)),
        owners_(owners),
        window_changes_(window_changes),
        session_cache_(session_cache),
        entries_(std::move(entries)) {
    ctx_ = g_main_context_new();
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, p = std::move(ready)]() mutable { run(std::move(p)); });
    // Events that follow the registration must not be missed, but a hung bus must not
    // hold up the start-up either.
    started.wait_for(std::chrono::seconds(3));
  }

  ~EventThread() {
    stop_ = true;
    g_main_context_wakeup(ctx_);
    thread_.join();
    g_main_context_unref(ctx_);
  }

  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

 private:
  void run(std::promise<void> ready) {
    g_main_context_push_thread_default(ctx_);
    start_x();
    start_bus();
    start_screen_savers();
    ready.set_value();
    while (!stop_) g_main_context_iteration(ctx_, TRUE);
    stop_screen_savers();
    stop_bus();
    stop_x();
    g_main_context_pop_thread_default(ctx_);
  }

  // --- X: the active window ---

  void start_x() {
    x_ = XDesktop::open(entries_);
    if (!x_) return;
    x_->watch_active_window();
    last_window_ = x_->active_window();
    window_changes_->window = last_window_;
    x_source_ = g_unix_fd_source_new(x_->connection_fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(x_source_, G_SOURCE_FUNC(on_x_readable), this, nullptr);
    g_source_attach(x_source_, ctx_);
    // Events that came in while we read the first value.
    on_x_readable(0, G_IO_IN, this);
    if (!x_->broken()) window_changes_->watching = true;
  }

  void stop_x() {
    window_changes_->watching = false;
    if (x_source_) {
      g_source_destroy(x_source_);
      g_source_unref(x_source_);
      x_source_ = nullptr;
    }
    x_.reset();
  }

  static gboolean on_x_readable(gint, GIOCondition, gpointer self) {
    auto* t = static_cast<EventThread*>(self);
    for (;;) {
      bool changed = t->x_->drain_events();
      if (t->x_->broken()) {
        t->window_changes_->watching = false;
        return G_SOURCE_REMOVE;
      }
      if (!changed) return G_SOURCE_CONTINUE;
      t->check_active_window();
    }
  }

  void check_active_window() {
    unsigned long w = x_->active_window();
    if (w == last_window_) return;  // the window manager rewrote the same value
    last_window_ = w;
    // The window before the count: a sample that reads the count first never keeps an app
    // for a window it did not see change.
    window_changes_->window = w;
    ++window_changes_->count;
    if (w == 0) return;
    if (auto app = x_->window_app(w)) deliver_(capture::AppActivated{std::move(*app)});
  }

  // --- logind: sleep, wake, lock, unlock ---

  void start_bus() {
    bus_ = open_system_bus();
    if (!bus_) return;
    // A bus that goes away takes the signals with it: what was kept from them is no longer known.
    closed_handler_ = g_signal_connect(bus_, "closed", G_CALLBACK(on_bus_closed), this);
    // Watch the owner before asking for it, so a change in between is not lost.
    owner_sub_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                    "NameOwnerChanged", "/org/freedesktop/DBus", kLogindName,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    sleep_sub_ =
        g_dbus_connection_signal_subscribe(bus_, kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kLogindName), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply) {
      const gchar* owner = nullptr;
      g_variant_get(reply, "(&s)", &owner);
      owner_ = owner ? owner : "";
      g_variant_unref(reply);
    } else {
      g_clear_error(&error);
    }
    refresh_session();
  }

  void stop_bus() {
    if (!bus_) return;
    drop_session_subscriptions();
    for (guint* id : {&owner_sub_, &sleep_sub_}) {
      if (*id) g_dbus_connection_signal_unsubscribe(bus_, *id);
      *id = 0;
    }
    if (closed_handler_) g_signal_handler_disconnect(bus_, closed_handler_);
    closed_handler_ = 0;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
    // Let the unsubscribed callbacks' pending dispatches run out before the context goes.
    while (g_main_context_iteration(ctx_, FALSE)) {}
  }

  void drop_session_subscriptions() {
    for (guint* id : {&lock_sub_, &props_sub_}) {
      if (*id) g_dbus_connection_signal_unsubscribe(bus_, *id);
      *id = 0;
    }
    session_path_.clear();
    session_cache_->drop();
  }

  // (Re)binds to our session whenever logind's owner changes.
  void refresh_session() {
    drop_session_subscriptions();
    if (owner_.empty()) return;
    session_path_ = session_path(bus_, session_id_);
    if (session_path_.empty()) return;
    lock_sub_ = g_dbus_connection_signal_subscribe(bus_, kLogindName, kSessionInterface, nullptr, session_path_.c_str(),
                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session_signal, this, nullptr);
    props_sub_ = g_dbus_connection_signal_subscribe(bus_, kLogindName, "org.freedesktop.DBus.Properties",
                                                    "PropertiesChanged", session_path_.c_str(), kSessionInterface,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, this, nullptr);
    // Read after subscribing: a change in between comes as a signal.
    auto props = session_properties(bus_, session_path_);
    session_cache_->set(props);
    logind_locked_ = props && props->locked_hint.value_or(false);
    locked_ = logind_locked_ || saver_active_;
  }

  // Only the connection that owns logind's name speaks for it; anyone on the bus can send
  // a signal with the same path and member, even straight to us.
  bool from_logind(const gchar* sender) const { return sender && !owner_.empty() && owner_ == sender; }

  void set_locked(bool locked) {
    logind_locked_ = locked;
    update_locked();
  }

  // logind says whether the screen is locked; the session's screen saver adds a lock that
  // logind did not hear of.
  void update_locked() {
    const bool locked = logind_locked_ || saver_active_;
    // The lock request, the locker's LockedHint and the screen saver all report one lock.
    if (locked == locked_) return;
    locked_ = locked;
    if (locked)
      deliver_(capture::ScreenLocked{});
    else
      deliver_(capture::ScreenUnlocked{});
  }

  // --- the session's screen savers: ActiveChanged ---

  struct ScreenSaverWatch {
    EventThread* thread = nullptr;
    const ScreenSaverObject* saver = nullptr;
    std::size_t index = 0;
    guint watch_id = 0, signal_id = 0;
    // Counts the owners seen, so a first answer from an owner since gone is dropped.
    unsigned owner_serial = 0;
    bool active = false;
  };

  struct FirstAnswer {
    ScreenSaverWatch* watch;
    unsigned owner_serial;
  };

  void start_screen_savers() {
    session_bus_ = open_bus(G_BUS_TYPE_SESSION);
    if (!session_bus_) return;
    savers_cancel_ = g_cancellable_new();
    for (std::size_t i = 0; i < std::size(kScreenSavers); ++i) {
      ScreenSaverWatch& w = savers_[i];
      w.thread = this;
      w.saver = &kScreenSavers[i];
      w.index = i;
      w.watch_id = g_bus_watch_name_on_connection(session_bus_, w.saver->name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_saver_appeared, on_saver_vanished, &w, nullptr);
    }
  }

  void stop_screen_savers() {
    if (owners_) owners_->forget();
    if (!session_bus_) return;
    g_cancellable_cancel(savers_cancel_);
    for (ScreenSaverWatch& w : savers_) {
      if (w.signal_id) g_dbus_connection_signal_unsubscribe(session_bus_, w.signal_id);
      if (w.watch_id) g_bus_unwatch_name(w.watch_id);
      w.signal_id = w.watch_id = 0;
    }
    g_dbus_connection_close_sync(session_bus_, nullptr, nullptr);
    g_object_unref(session_bus_);
    session_bus_ = nullptr;
    while (g_main_context_iteration(ctx_, FALSE)) {}
    g_object_unref(savers_cancel_);
    savers_cancel_ = nullptr;
  }

  void update_saver_active() {
    saver_active_ = std::any_of(std::begin(savers_), std::end(savers_), [](const auto& w) { return w.active; });
    update_locked();
  }

  static void on_saver_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* w = static_cast<ScreenSaverWatch*>(data);
    if (w->thread->owners_) w->thread->owners_->set(w->index, true);
    if (w->signal_id) g_dbus_connection_signal_unsubscribe(bus, w->signal_id);
    // Subscribed to the owner's own connection: no other client can claim a lock.
    w->signal_id = g_dbus_connection_signal_subscribe(bus, owner, w->saver->interface, "ActiveChanged", w->saver->path,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed, w, nullptr);
    // Asked once after subscribing: from then on its signals keep the state, and the
    // minute's sample need not ask.
    g_dbus_connection_call(bus, owner, w->saver->path, w->saver->interface, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, w->thread->savers_cancel_, on_first_answer,
                           new FirstAnswer{w, ++w->owner_serial});
  }

  static void on_first_answer(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FirstAnswer> answer(static_cast<FirstAnswer*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // not known: the sample asks
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    ScreenSaverWatch* w = answer->watch;
    // Signals and the answer come in the owner's order, so the last one stands; an answer
    // from an owner since gone does not.
    if (answer->owner_serial != w->owner_serial || !w->signal_id) return;
    w->active = active;
    if (w->thread->owners_) w->thread->owners_->set_active(w->index, active);
    w->thread->update_saver_active();
  }

  static void on_saver_vanished(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* w = static_cast<ScreenSaverWatch*>(data);
    if (w->thread->owners_) w->thread->owners_->set(w->index, false);
    if (w->signal_id && bus) g_dbus_connection_signal_unsubscribe(bus, w->signal_id);
    w->signal_id = 0;
    ++w->owner_serial;
    w->active = false;
    w->thread->update_saver_active();
  }

  static void on_active_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer data) {
    auto* w = static_cast<ScreenSaverWatch*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(params, "(b)", &active);
    w->active = active;
    if (w->thread->owners_) w->thread->owners_->set_active(w->index, active);
    w->thread->update_saver_active();
  }

  static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer self) {
    auto* t = static_cast<EventThread*>(self);
    if (g_strcmp0(sender, "org.freedesktop.DBus") != 0) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (g_strcmp0(name, kLogindName) != 0) return;
    t->owner_ = new_owner ? new_owner : "";
    t->refresh_session();
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                   GVariant* params, gpointer self) {
    auto* t = static_cast<EventThread*>(self);
    if (!t->from_logind(sender)) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean going = FALSE;
    g_variant_get(params, "(b)", &going);
    if (going)
      t->deliver_(capture::WillSleep{});
    else
      t->deliver_(capture::DidWake{});
  }

  static void on_session_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                                GVariant*, gpointer self) {
    auto* t = static_cast<EventThread*>(self);
    if (!t->from_logind(sender)) return;
    if (g_strcmp0(member, "Lock") == 0)
      t->set_locked(true);
    else if (g_strcmp0(member, "Unlock") == 0)
      t->set_locked(false);
  }

  static void on_properties_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                    GVariant* params, gpointer self) {
    auto* t = static_cast<EventThread*>(self);
    if (!t->from_logind(sender)) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    std::optional<bool> locked = dict_bool(changed, "LockedHint");
    std::optional<bool> active = dict_bool(changed, "Active");
    g_variant_unref(changed);
    const gchar** invalidated = nullptr;
    g_variant_get_child(params, 2, "^a&s", &invalidated);
    const bool stale =
        invalidated && (g_strv_contains(invalidated, "LockedHint") || g_strv_contains(invalidated, "Active"));
    g_free(invalidated);
    if (stale) {
      auto props = session_properties(t->bus_, t->session_path_);
      t->session_cache_->set(props);
      if (props && !locked) locked = props->locked_hint.value_or(false);
    } else if (locked || active) {
      if (auto props = t->session_cache_->get()) {
        if (locked) props->locked_hint = locked;
        if (active) props->active = active;
        t->session_cache_->set(props);
      }
    }
    if (locked) t->set_locked(*locked);
  }

  static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
    static_cast<EventThread*>(self)->session_cache_->drop();
  }

  const std::string session_id_;
  const Deliver deliver_;
  SaverOwners* const owners_;
  ActiveWindowChanges* const window_changes_;
  SessionCache* const session_cache_;
  const std::shared_ptr<AppEntries> entries_;
  GMainContext* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::unique_ptr<XDesktop> x_;
  GSource* x_source_ = nullptr;
  unsigned long last_window_ = 0;

  GDBusConnection* bus_ = nullptr;
  std::string owner_;
  std::string session_path_;
  guint owner_sub_ = 0, sleep_sub_ = 0, lock_sub_ = 0, props_sub_ = 0;
  gulong closed_handler_ = 0;
  bool logind_locked_ = false;
  bool locked_ = false;

  GDBusConnection* session_bus_ = nullptr;
  GCancellable* savers_cancel_ = nullptr;
  ScreenSaverWatch savers_[std::size(kScreenSavers)];
  bool saver_active_ = false;
};

class LinuxCapture final : public capture::ActivityCapture {
 public:
  explicit LinuxCapture(CaptureOptions options)
      : clock_(options.clock ? options.clock : &system_clock()),
        session_id_(own_session_id()),
        session_(linux_impl::session_desktop()),
        wayland_(session_.wayland) {
    // Under Wayland the X server sees only Xwayland's windows: the shell's own account comes
    // first. Only this desktop's shell: on another, any client could take its name and speak.
    if (session_.gnome_on_wayland()) focus_sources_.push_back(start_gnome_focus());
    if (session_.kde_on_wayland())
      focus_sources_.push_back(start_kwin_focus(
          options.kwin_script.empty() ? bundled_kwin_script() : std::move(options.kwin_script), entries_));
    for (auto& source : focus_sources_)
      source->on_activated([this](capture::AppIdentity app) { deliver(capture::AppActivated{std::move(app)}); });
    // The browsers' native hosts connect here whenever a browser with our extension runs.
    auto socket = browser_socket_path();
    auto bridge = socket ? BrowserBridge::listen(*socket, std::move(options.browser_host_tap))
                         : std::expected<std::unique_ptr<BrowserBridge>, std::string>(std::unexpect, socket.error());
    if (bridge)
      bridge_ = std::move(*bridge);
    else
      logf("browser hosts: {}", bridge.error());
  }

  ~LinuxCapture() override {
    {
      std::lock_guard lock(events_mu_);
      events_.reset();
    }
    // Their threads deliver events through this object; the event thread asked them.
    focus_sources_.clear();
    std::lock_guard lock(bus_mu_);
    close_bus();
  }

  capture::ActivitySample sample_activity() override {
    capture::ActivitySample sample;
    capture::SessionFlags flags = capture::session_flags(read_session());
    if (!flags.screen_locked && idle_monitor_.screen_saver_active()) flags.screen_locked = true;
    sample.screen_locked = flags.screen_locked;
    sample.on_console = flags.on_console;
    std::optional<double> idle;
    std::optional<FocusReport> focus = focused_window();
    {
      std::lock_guard lock(x_mu_);
      if (!x_ || x_->broken()) {
        x_ = XDesktop::open(entries_);
        front_.reset();
      }
      if (x_) {
        idle = x_->idle_seconds();
        if (!focus) sample.front_app = x_front_app();
      }
    }
    if (focus)
      sample.front_app = std::move(focus->app);
    else if (wayland_ && !sample.front_app)
      // Xwayland's active window is empty while a native window has focus, and no shell of
      // ours says which one: that is no answer, not "no front app".
      sample.front_app_unknown = true;
    if (!idle) idle = idle_monitor_.idle_seconds();
    if (!idle) idle = compositor_idle_seconds();
    if (idle) {
      sample.idle_seconds = *idle;
    } else {
      // Unknown idle time must never count as work: the minute takes NaN as idle.
      sample.idle_seconds = std::numeric_limits<double>::quiet_NaN();
      if (!idle_unknown_logged_.exchange(true))
        log_line("idle time unknown: neither the X server nor an idle monitor on the session bus answers");
    }
    return sample;
  }

  void watch_system_events(capture::SystemEventHandler handler) override {
    {
      // The observer registry: holds only the latest handler.
      std::lock_guard lock(registry_mu_);
      handler_ = std::move(handler);
    }
    std::lock_guard lock(events_mu_);
    if (!events_)
      events_ = std::make_unique<EventThread>(
          session_id_,
          [this](SystemEvent e) {
            // Where a shell reports its focus, its activations are the ones; Xwayland's would
            // come a second time.
            if (std::holds_alternative<capture::AppActivated>(e) && focused_window()) return;
            deliver(std::move(e));
          },
          &idle_monitor_.owners, &window_changes_, &session_cache_, entries_);
  }

  capture::BrowserRead read_browser_tab(const capture::AppIdentity& app) override {
    return read_browser_tab(app, false);
  }

  capture::BrowserRead read_browser_tab(const capture::AppIdentity& app, bool include_private) override {
    if (!capture::is_known_browser(app.id)) return capture::NotBrowser{};
    if (capture::is_extension_browser(app.id)) return read_through_extension(app, include_private);
    // The other ids of the table are those browsers' Flatpak ids here: a sandboxed browser
    // starts no host of ours, and there is no script to ask it by.
    return capture::Failed{};
  }

 private:
  // Asks the host that the front window's browser process started; without one that
  // browser has no extension of ours to answer.
  capture::BrowserRead read_through_extension(const capture::AppIdentity& app, bool include_private) {
    if (!bridge_) return capture::Failed{};
    if (app.pid <= 0) return bridge_->any_host() ? capture::BrowserRead(capture::Failed{}) : capture::NotPermitted{};
    return bridge_->read(app.pid, include_private, std::chrono::steady_clock::now() + kBrowserReadLimit);
  }

  // The first focus source that can tell.
  std::optional<FocusReport> focused_window() {
    for (auto& source : focus_sources_)
      if (auto report = source->focused()) return report;
    return std::nullopt;
  }

  // The X server's active window and its application; x_mu_ held. A window's class and
  // entry id are set before it maps, so they are read again only for another window, after
  // the event thread saw the active window change (a closed window's id may return), or
  // once the applications' entries changed.
  std::optional<capture::AppIdentity> x_front_app() {
    const bool watching = window_changes_.watching;
    const std::uint64_t changes = window_changes_.count;
    const std::uint64_t entries = entries_->version();
    const unsigned long window = watching ? window_changes_.window.load() : x_->active_window();
    if (front_ && watching && front_->window == window && front_->changes == changes && front_->entries == entries)
      return front_->app;
    std::optional<capture::AppIdentity> app = x_->window_app(window);
    front_ = FrontWindow{window, changes, entries, app};
    return app;
  }

  // The compositor's idle notifier: the last resort, where nothing above answers.
  std::optional<double> compositor_idle_seconds() {
    std::lock_guard lock(wayland_mu_);
    if (wayland_idle_) {
      if (auto idle = wayland_idle_->idle_seconds()) return idle;
    }
    wayland_idle_ = WaylandIdle::open(*clock_);
    return wayland_idle_ ? wayland_idle_->idle_seconds() : std::nullopt;
  }

  void deliver(SystemEvent event) {
    capture::SystemEventHandler h;
    {
      std::lock_guard lock(registry_mu_);
      h = handler_;
    }
    if (h) h(std::move(event));
  }

  std::optional<capture::SessionProperties> read_session() {
    if (auto kept = session_cache_.get()) return kept;
    std::lock_guard lock(bus_mu_);
    if (bus_ && g_dbus_connection_is_closed(bus_)) close_bus();
    if (!bus_) bus_ = open_system_bus();
    if (!bus_) return std::nullopt;
    // Our session's object path stays for the life of the session: resolve it once and
    // again only when reading through it fails. The properties are read afresh each time.
    if (!session_path_.empty()) {
      if (auto props = session_properties(bus_, session_path_)) return props;
    }
    session_path_ = session_path(bus_, session_id_);
    return session_properties(bus_, session_path_);
  }

  void close_bus() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
    session_path_.clear();
  }

  const Clock* clock_;
  const std::string session_id_;
  const linux_impl::SessionDesktop session_;
  const bool wayland_;
  // Shared with the event thread's connection, which it outlives.
  const std::shared_ptr<AppEntries> entries_ = std::make_shared<AppEntries>();

  std::mutex x_mu_;
  std::unique_ptr<XDesktop> x_;
  struct FrontWindow {
    unsigned long window = 0;
    std::uint64_t changes = 0;
    std::uint64_t entries = 0;
    std::optional<capture::AppIdentity> app;
  };
  std::optional<FrontWindow> front_;
  ActiveWindowChanges window_changes_;
  SessionCache session_cache_;
  SessionIdleMonitor idle_monitor_;
  std::mutex wayland_mu_;
  std::unique_ptr<WaylandIdle> wayland_idle_;
  std::atomic<bool> idle_unknown_logged_{false};
  std::mutex bus_mu_;
  GDBusConnection* bus_ = nullptr;
  std::string session_path_;

  std::mutex registry_mu_;
  capture::SystemEventHandler handler_;
  std::mutex events_mu_;
  std::unique_ptr<EventThread> events_;
  std::vector<std::unique_ptr<FocusSource>> focus_sources_;
  std::unique_ptr<BrowserBridge> bridge_;
};

}  // namespace
}  // namespace linux_impl

std::shared_ptr<capture::ActivityCapture> make_activity_capture(CaptureOptions options) {
  return std::make_shared<linux_impl::LinuxCapture>(std::move(options));
}

}  // namespace vesk::platform
