#include "linux/capture/x11_desktop.h"

#include "linux/capture/focus_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {

struct XDesktop::State {
  Display* dpy = nullptr;
  Window root = 0;
  Atom net_active_window = 0;
  Atom gtk_application_id = 0;
  Atom net_wm_pid = 0;
  Atom utf8_string = 0;
  bool has_screensaver = false;
  XScreenSaverInfo* info = nullptr;
  std::shared_ptr<AppEntries> entries;
  std::atomic<bool> broken{false};
};

namespace {

// Xlib's error handler is process-wide. Errors on our connections (a window that closed
// between two requests) are expected and dropped; every other one goes to the handler
// that was there before us.
std::mutex g_handler_mu;
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;
bool g_installed = false;

int on_x_error(Display* dpy, XErrorEvent* ev) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_handler_mu);
    if (std::find(g_ours.begin(), g_ours.end(), dpy) != g_ours.end()) return 0;
    previous = g_previous;
  }
  return previous ? previous(dpy, ev) : 0;
}

// Xlib's default I/O error handler exits the process; on our connections it returns, and
// the exit handler below marks the connection broken.
int on_x_io_error(Display* dpy) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_handler_mu);
    if (std::find(g_ours.begin(), g_ours.end(), dpy) != g_ours.end()) return 0;
    previous = g_previous_io;
  }
  return previous ? previous(dpy) : 0;
}

void adopt(Display* dpy) {
  std::lock_guard lock(g_handler_mu);
  if (!g_installed) {
    g_previous = XSetErrorHandler(on_x_error);
    g_previous_io = XSetIOErrorHandler(on_x_io_error);
    g_installed = true;
  }
  g_ours.push_back(dpy);
}

void release(Display* dpy) {
  std::lock_guard lock(g_handler_mu);
  std::erase(g_ours, dpy);
}

// A lost server must not end the process: mark the connection broken.
void on_io_error_exit(Display*, void* data) { static_cast<XDesktop::State*>(data)->broken = true; }

std::optional<std::string> text_property(XDesktop::State& s, Window w, Atom prop) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(s.dpy, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data);
  std::optional<std::string> text;
  if (rc == Success && data && format == 8 && count > 0) text.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

}  // namespace

XDesktop::XDesktop(std::unique_ptr<State> state) : s_(std::move(state)) {}

std::unique_ptr<XDesktop> XDesktop::open(std::shared_ptr<AppEntries> entries) {
  static std::once_flag threads_once;
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  auto s = std::make_unique<State>();
  s->dpy = dpy;
  s->entries = std::move(entries);
  adopt(dpy);
  XSetIOErrorExitHandler(dpy, on_io_error_exit, s.get());
  s->root = DefaultRootWindow(dpy);
  s->net_active_window = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  s->gtk_application_id = XInternAtom(dpy, "_GTK_APPLICATION_ID", False);
  s->net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  s->utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
  int ev_base = 0, err_base = 0;
  s->has_screensaver = XScreenSaverQueryExtension(dpy, &ev_base, &err_base);
  if (s->has_screensaver) s->info = XScreenSaverAllocInfo();
  return std::unique_ptr<XDesktop>(new XDesktop(std::move(s)));
}

XDesktop::~XDesktop() {
  if (s_->info) XFree(s_->info);
  // A broken connection is left as it is: closing it would only raise the error again.
  if (!s_->broken) XCloseDisplay(s_->dpy);
  release(s_->dpy);
}

bool XDesktop::broken() const { return s_->broken; }

std::optional<double> XDesktop::idle_seconds() {
  if (s_->broken || !s_->info) return std::nullopt;
  if (!XScreenSaverQueryInfo(s_->dpy, s_->root, s_->info)) return std::nullopt;
  return static_cast<double>(s_->info->idle) / 1000.0;
}

namespace {

// One format-32 item of `prop` on `w` of type `want`; none when absent or of another shape.
std::optional<unsigned long> card32_property(XDesktop::State& s, Window w, Atom prop, Atom want) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(s.dpy, w, prop, 0, 1, False, want, &type, &format, &count, &after, &data);
  std::optional<unsigned long> v;
  // Format-32 items come back as longs.
  if (rc == Success && data && type == want && format == 32 && count == 1)
    v = static_cast<unsigned long>(reinterpret_cast<const long*>(data)[0]);
  if (data) XFree(data);
  return v;
}

}  // namespace

unsigned long XDesktop::active_window() {
  if (s_->broken) return 0;
  return card32_property(*s_, s_->root, s_->net_active_window, XA_WINDOW).value_or(0);
}

std::optional<capture::AppIdentity> x_window_app(const std::string& app_id, const std::string& instance,
                                                 const std::string& wm_class, AppEntries* entries) {
  std::optional<AppEntry> entry;
  if (entries) entry = entries->for_window(app_id, instance, wm_class);
  const std::string entry_id = entry ? entry->id : std::string();
  return window_identity({entry_id, app_id, wm_class}, entry_id, wm_class,
                         [&](const std::string&) { return entry ? entry->name : std::nullopt; });
}

std::optional<capture::AppIdentity> XDesktop::window_app(unsigned long window) {
  if (s_->broken || window == 0) return std::nullopt;
  const std::string app_id = text_property(*s_, window, s_->gtk_application_id).value_or("");
  std::string instance, app_class;
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(s_->dpy, window, &hint)) {
    if (hint.res_name) instance = hint.res_name;
    if (hint.res_class) app_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  auto app = x_window_app(app_id, instance, app_class, s_->entries.get());
  // The browser reader asks the process the window belongs to.
  if (app) {
    const unsigned long pid = card32_property(*s_, window, s_->net_wm_pid, XA_CARDINAL).value_or(0);
    if (pid <= 0x7fffffff) app->pid = static_cast<int>(pid);
  }
  return app;
}

void XDesktop::watch_active_window() {
  if (s_->broken) return;
  XSelectInput(s_->dpy, s_->root, PropertyChangeMask);
  XFlush(s_->dpy);
}

int XDesktop::connection_fd() const { return ConnectionNumber(s_->dpy); }

bool XDesktop::drain_events() {
  bool changed = false;
  while (!s_->broken && XPending(s_->dpy) > 0) {
    XEvent ev;
    XNextEvent(s_->dpy, &ev);
    if (ev.type == PropertyNotify && ev.xproperty.window == s_->root && ev.xproperty.atom == s_->net_active_window)
      changed = true;
  }
  return changed;
}

}  // namespace vesk::platform::linux_impl
