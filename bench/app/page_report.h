// What the desktop benchmark's two programs tell the bench about one web view, as files in
// the folder named by VESK_BENCH_REPORT, each holding a CLOCK_MONOTONIC instant in ns:
//   "loaded"  the page's load finished;
//   "mapped"  the view's window was mapped;
//   "painted" the page's first paint: the document loaded and visible, its fonts ready, its
//             root element rendered, then two animation frames (the second callback runs
//             after the first frame with the root was composited).
//   "shown-N" the N-th map of the view's window (1, 2, ...) painted: the page visible again,
//             then two animation frames, once the page had loaded.
// A file is written whole (a partial name renamed), so the bench never reads half of one.
#pragma once

#include "monotonic.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vesk::bench {

inline void report_now(const char* name) {
  const char* dir = std::getenv("VESK_BENCH_REPORT");
  if (!dir || !*dir) return;
  const long long now = monotonic_ns();
  std::string path = std::string(dir) + "/" + name;
  std::string partial = path + ".part";
  { std::ofstream(partial) << now << "\n"; }
  std::rename(partial.c_str(), path.c_str());
}

namespace page_report_detail {

// Waits in the page without a timer of its own, so an idle page stays idle.
inline constexpr const char* kFirstPaint =
    "await new Promise(r => { if (document.readyState === 'complete') r();"
    " else addEventListener('load', () => r(), {once: true}); });"
    "await new Promise(r => { if (document.visibilityState === 'visible') return r();"
    " const on = () => { if (document.visibilityState !== 'visible') return;"
    " document.removeEventListener('visibilitychange', on); r(); };"
    " document.addEventListener('visibilitychange', on); });"
    "await document.fonts.ready;"
    "await new Promise(r => { const root = document.getElementById('root');"
    " if (!root || root.childElementCount) return r();"
    " new MutationObserver((_, o) => { if (root.childElementCount) { o.disconnect(); r(); } })"
    ".observe(root, {childList: true}); });"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())));"
    "return true;";

inline void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    report_now("painted");
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "first paint: %s\n", error ? error->message : "no value");
    if (error) g_error_free(error);
  }
}

inline void watch_paint(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(view, kFirstPaint, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

// A shown window's page: visible, then two frames drawn.
inline constexpr const char* kShownPaint =
    "await new Promise(r => { if (document.visibilityState === 'visible') return r();"
    " const on = () => { if (document.visibilityState !== 'visible') return;"
    " document.removeEventListener('visibilitychange', on); r(); };"
    " document.addEventListener('visibilitychange', on); });"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())));"
    "return true;";

struct Shows {
  WebKitWebView* view = nullptr;
  int maps = 0;
  bool loaded = false;
};

inline Shows& shows() {
  static Shows s;
  return s;
}

inline void on_shown_painted(GObject* source, GAsyncResult* result, gpointer data) {
  const int n = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    report_now(("shown-" + std::to_string(n)).c_str());
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "show %d: %s\n", n, error ? error->message : "no value");
    if (error) g_error_free(error);
  }
}

inline void watch_show(int n) {
  webkit_web_view_call_async_javascript_function(shows().view, kShownPaint, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_shown_painted, GINT_TO_POINTER(n));
}

// Every map after the page loaded is a show; the first paint covers a map before that.
inline void on_every_map(GtkWidget*, gpointer) {
  const int n = ++shows().maps;
  if (shows().loaded) watch_show(n);
}

inline void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  report_now("loaded");
  shows().loaded = true;
  watch_paint(view);
}

inline void on_map(GtkWidget* widget, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map), nullptr);
  report_now("mapped");
}

}  // namespace page_report_detail

// Main thread, before or while `view` loads its page.
inline void watch_page(WebKitWebView* view) {
  using namespace page_report_detail;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  shows().view = view;
  if (gtk_widget_get_mapped(top)) shows().maps = 1;
  g_signal_connect(top, "map", G_CALLBACK(on_every_map), nullptr);
  if (gtk_widget_get_mapped(top))
    report_now("mapped");
  else
    g_signal_connect(top, "map", G_CALLBACK(on_map), nullptr);
  if (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  } else {
    report_now("loaded");
    shows().loaded = true;
    watch_paint(view);
  }
}

}  // namespace vesk::bench
