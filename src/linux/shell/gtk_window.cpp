#include "linux/shell/gtk_window.h"

#include "linux/shell/gtk_main_thread.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>

namespace vesk::platform::linux_impl {

namespace {

const std::string kClosed = "the window is closed";

Monitor physical(GdkMonitor* monitor) {
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // On X11 GDK reads the window manager's _NET_WORKAREA (or GTK's own per-monitor one).
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  std::optional<Area> area;
  if (work.width > 0 && work.height > 0)
    area = Area{work.x * scale, work.y * scale, work.width * scale, work.height * scale};
  return Monitor{geometry.x * scale,      geometry.y * scale,         geometry.width * scale,
                 geometry.height * scale, static_cast<double>(scale), area};
}

// Whether the X server's input focus is on `window` or inside it. A keyboard grab (the
// panel's own shortcut, or another program's) leaves the focus where it is, while GDK
// reports the window unfocused for as long as the grab lasts.
bool x_focus_within(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window own = GDK_WINDOW_XID(gdk);
  ::Window focus = None;
  int revert = 0;
  gdk_x11_display_error_trap_push(display);
  XGetInputFocus(x, &focus, &revert);
  bool within = false;
  // GDK focuses a child of the toplevel: walk up to it, stopping at the root.
  while (focus != None && focus != PointerRoot) {
    if (focus == own) {
      within = true;
      break;
    }
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return within;
}

// The time to ask the window manager for the focus with. None of the ways the panel comes
// forward carries an X event's time (a D-Bus call of the item or the shell, a link, a second
// launch), and a request without one is refused by focus-stealing prevention (Mutter's
// "timestamp of 0"): the X server's time of now stands for the member's request. GDK on
// Wayland asks the compositor through xdg-activation itself.
guint32 activation_time(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(gdk);
}

gboolean accept_focus_once_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(accept_focus_once_mapped), nullptr);
  return FALSE;
}

// A close as the window manager's close button asks it, on the loop. GTK's own
// gtk_window_close keeps only the window's address for it, so a second close before the
// first has run is left aiming at a window the first one ended: the pending close holds a
// reference, and a window has one at most.
constexpr const char* kClosePending = "vesk-close-pending";

gboolean send_close(gpointer data) {
  GtkWidget* widget = GTK_WIDGET(data);
  g_object_set_data(G_OBJECT(widget), kClosePending, nullptr);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || gtk_widget_in_destruction(widget)) return G_SOURCE_REMOVE;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gdk));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  return G_SOURCE_REMOVE;
}

void request_close(GtkWindow* window) {
  if (!gtk_widget_get_realized(GTK_WIDGET(window)) || g_object_get_data(G_OBJECT(window), kClosePending)) return;
  g_object_set_data(G_OBJECT(window), kClosePending, GINT_TO_POINTER(1));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, send_close, g_object_ref(window), g_object_unref);
}

}  // namespace

Theme current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
  return prefer_dark || theme.find("dark") != std::string::npos ? Theme::dark : Theme::light;
}

namespace {
std::atomic<Theme> g_known_theme{Theme::light};
std::atomic<bool> g_theme_read{false};
}  // namespace

Theme known_theme() {
  if (!g_theme_read.load()) return call_on_main([] { return current_theme(); });
  return g_known_theme.load();
}

void remember_theme() {
  g_known_theme.store(current_theme());
  g_theme_read.store(true);
}

std::vector<Monitor> current_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    out.push_back(physical(gdk_display_get_monitor(display, i)));
  return out;
}

GtkShellWindow::GtkShellWindow(std::string label, std::string page_url, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), page_url_(std::move(page_url)), window_(window), view_(view) {
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

double GtkShellWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

std::expected<bool, std::string> GtkShellWindow::is_visible() {
  return call_on_main([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(kClosed);
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  });
}

std::expected<bool, std::string> GtkShellWindow::is_focused() {
  return call_on_main([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(kClosed);
    return gtk_window_is_active(window_) != FALSE || x_focus_within(window_);
  });
}

ShellResult GtkShellWindow::show() {
  return call_on_main([this]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

ShellResult GtkShellWindow::hide() {
  return call_on_main([this]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

ShellResult GtkShellWindow::set_focus() {
  return call_on_main([this]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    gtk_window_present_with_time(window_, activation_time(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

ShellResult GtkShellWindow::order_front() {
  return call_on_main([this]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    GtkWidget* widget = GTK_WIDGET(window_);
    if (!gtk_widget_get_visible(widget)) {
      // Mapped without the focus, so the member's app keeps the keyboard. A window manager
      // without focus-stealing prevention ignores the map's user time and focuses every new
      // window: the window refuses the focus until it is mapped.
      const gboolean focus_on_map = gtk_window_get_focus_on_map(window_);
      gtk_window_set_focus_on_map(window_, FALSE);
      if (gtk_window_get_accept_focus(window_)) {
        gtk_window_set_accept_focus(window_, FALSE);
        g_signal_connect(widget, "map-event", G_CALLBACK(accept_focus_once_mapped), nullptr);
      }
      gtk_widget_show(widget);
      gtk_window_set_focus_on_map(window_, focus_on_map);
    }
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
    return {};
  });
}

ShellResult GtkShellWindow::close() {
  return call_on_main([this]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    request_close(window_);
    return {};
  });
}

std::expected<PhysicalSize, std::string> GtkShellWindow::outer_size() {
  return call_on_main([this]() -> std::expected<PhysicalSize, std::string> {
    if (!window_) return std::unexpected(kClosed);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && gtk_widget_get_realized(GTK_WIDGET(window_))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{frame.width * scale, frame.height * scale};
    }
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return PhysicalSize{width * scale, height * scale};
  });
}

ShellResult GtkShellWindow::set_outer_position(std::int32_t x, std::int32_t y) {
  return call_on_main([this, x, y]() -> ShellResult {
    if (!window_) return std::unexpected(kClosed);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    dragging_ = false;
    gtk_window_move(window_, x / scale, y / scale);
    return {};
  });
}

std::expected<std::optional<Monitor>, std::string> GtkShellWindow::current_monitor() {
  return call_on_main([this]() -> std::expected<std::optional<Monitor>, std::string> {
    if (!window_) return std::unexpected(kClosed);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = nullptr;
    if (gdk) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(physical(monitor));
  });
}

std::expected<Theme, std::string> GtkShellWindow::theme() { return known_theme(); }

void GtkShellWindow::set_event_handler(EventHandler handler) {
  call_on_main([this, &handler] { handler_ = std::move(handler); });
}

void GtkShellWindow::start_dragging() {
  // The page asks on its mousedown, which reaches us after the press: a tap's release may
  // have come in between, and a move begun then would follow the pointer with no button
  // held until the next click. One press gives one move.
  if (!window_ || !pressed_) return;
  pressed_ = false;
  dragging_ = true;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                             static_cast<gint>(press_.y_root), press_.time);
}

void GtkShellWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

bool GtkShellWindow::deliver(const WindowEvent& event) { return handler_ && handler_(event); }

gboolean GtkShellWindow::watch_grab(gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  GtkWindow* gtk = window->window_;
  if (gtk && gtk_widget_get_visible(GTK_WIDGET(gtk)) && !gtk_window_is_active(gtk)) {
    if (x_focus_within(gtk)) return G_SOURCE_CONTINUE;
    window->grab_watch_ = 0;
    window->deliver(WindowEvent{WindowEvent::Kind::focus_lost});
    return G_SOURCE_REMOVE;
  }
  window->grab_watch_ = 0;
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::stop_grab_watch() {
  if (grab_watch_) g_source_remove(grab_watch_);
  grab_watch_ = 0;
}

GtkShellWindow::~GtkShellWindow() { stop_grab_watch(); }

void GtkShellWindow::forget_widgets() {
  stop_grab_watch();
  window_ = nullptr;
  view_ = nullptr;
  listened_.clear();
}

bool GtkShellWindow::take_expected_load(const std::string& uri) {
  if (expected_load_.empty() || expected_load_ != uri) return false;
  expected_load_.clear();
  return true;
}

gboolean GtkShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    window->pressed_ = true;
    window->press_ = *event;
  }
  return FALSE;
}

gboolean GtkShellWindow::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button == 1) static_cast<GtkShellWindow*>(self)->pressed_ = false;
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  double scale = window->scale();
  auto x = static_cast<std::int32_t>(std::lround(event->x * scale));
  auto y = static_cast<std::int32_t>(std::lround(event->y * scale));
  if (window->positioned_ && x == window->last_x_ && y == window->last_y_) return FALSE;
  window->positioned_ = true;
  window->last_x_ = x;
  window->last_y_ = y;
  window->deliver(WindowEvent{WindowEvent::Kind::moved, x, y, window->dragging_});
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // A keyboard grab is no focus loss while the focus stays here. The focus may still move
  // on during the grab without another focus-out reaching the window: watch it until the
  // window is active again.
  if (window->window_ && x_focus_within(window->window_)) {
    if (!window->grab_watch_) window->grab_watch_ = g_timeout_add(100, &GtkShellWindow::watch_grab, window);
    return FALSE;
  }
  window->deliver(WindowEvent{WindowEvent::Kind::focus_lost});
  return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkShellWindow*>(self)->deliver(WindowEvent{WindowEvent::Kind::close_requested}) ? TRUE : FALSE;
}

}  // namespace vesk::platform::linux_impl
