// A window of the GTK shell: a GtkWindow holding one WebKit web view, with the events
// its page listens to and the last primary-button press for dragging.
#pragma once

#include "platform/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

namespace vesk::platform::linux_impl {

class GtkShellWindow final : public Window {
 public:
  // `window` and `view` are fresh widgets; this object lives as long as the window.
  GtkShellWindow(std::string label, std::string page_url, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() override;
  std::expected<bool, std::string> is_focused() override;
  ShellResult show() override;
  ShellResult hide() override;
  ShellResult set_focus() override;
  ShellResult order_front() override;
  ShellResult close() override;
  std::expected<PhysicalSize, std::string> outer_size() override;
  ShellResult set_outer_position(std::int32_t x, std::int32_t y) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() override;
  std::expected<Theme, std::string> theme() override;
  void set_event_handler(EventHandler handler) override;

  // Main thread only from here on.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  double scale() const;

  std::set<std::string>& listened_events() { return listened_; }
  // The app's page the window was made with, relative to the app's origin.
  const std::string& page_url() const { return page_url_; }

  // Starts a move drag from the primary-button press the web view holds; nothing when it
  // holds none (released already, or its move begun).
  void start_dragging();
  void toggle_maximize();

  // The window system's own events, mapped to the handler's; true when it prevents them.
  bool deliver(const WindowEvent& event);
  void forget_widgets();

  // The app's own loads: the navigation guard lets exactly this address through once.
  void expect_load(std::string uri) { expected_load_ = std::move(uri); }
  bool take_expected_load(const std::string& uri);

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean watch_grab(gpointer self);
  void stop_grab_watch();

  std::string label_;
  std::string page_url_;
  GtkWindow* window_;
  WebKitWebView* view_;
  EventHandler handler_;
  std::set<std::string> listened_;
  std::string expected_load_;
  // A primary-button press in the web view, still held.
  bool pressed_ = false;
  GdkEventButton press_{};
  // From the member's drag until the program next moves the window: its moves are the
  // member's.
  bool dragging_ = false;
  bool positioned_ = false;
  std::int32_t last_x_ = 0;
  std::int32_t last_y_ = 0;
  // The source that watches the focus while a keyboard grab hides it from GDK; 0 when none.
  guint grab_watch_ = 0;
};

// Dark when GtkSettings prefers a dark theme or the theme's name says so. Main thread.
Theme current_theme();
// The theme as last read on the main thread (at start and on every change of the
// settings), for any thread without a hop to the main thread.
Theme known_theme();
// Reads the theme again; main thread.
void remember_theme();

// GDK's monitors in its own order, in physical pixels.
std::vector<Monitor> current_monitors();

}  // namespace vesk::platform::linux_impl
