// The agent of the end-to-end test: the product's start with the service and the download
// host on the loopback fake service, and a probe that asks the first page's bridge for
// `engine_state` and writes the answer to a file. Only test builds have it.
#include "platform/linux/gtk_app.h"
#include "run.h"
#include "support/test_base_url.h"
#include "support/test_updater_config.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Probe {
  vesk::platform::linux_desktop::GtkApp* app;
  std::string out;
};

void write_answer(const std::string& path, const std::string& text) {
  std::string partial = path + ".part";
  { std::ofstream(partial, std::ios::binary) << text; }
  std::rename(partial.c_str(), path.c_str());
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    write_answer(probe->out, std::string("error: ") + (error ? error->message : "no value"));
    if (error) g_error_free(error);
  } else {
    gchar* text = jsc_value_to_string(value);
    write_answer(probe->out, text ? text : "");
    g_free(text);
    g_object_unref(value);
  }
  delete probe;
}

// Waits until the welcome or panel page has painted its interface with its fonts and its
// entrance animations ended, then calls through its bridge.
gboolean probe_when_loaded(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  WebKitWebView* view = probe->app->web_view("welcome");
  if (!view) view = probe->app->web_view("main");
  if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
  const char* body =
      "await new Promise(r => { if (document.readyState === 'complete') r(); else addEventListener('load', r); });"
      "await document.fonts.ready;"
      "await new Promise(r => { const seen = () => document.getElementById('root')?.childElementCount ? r() :"
      " setTimeout(seen, 50); seen(); });"
      "await Promise.all(document.getAnimations().filter(a => a.effect?.getTiming().iterations !== Infinity)"
      ".map(a => a.finished.catch(() => {})));"
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return await window.webkit.messageHandlers.vesk.postMessage("
      "JSON.stringify({cmd: 'engine_state', args: {}}));";
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_answer, probe);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* url = std::getenv("VESK_E2E_SERVICE")) {
    vesk::test::set_base_url(url);
    vesk::test::set_download_host(url);
  }
  vesk::app::RunHooks hooks;
  if (const char* out = std::getenv("VESK_E2E_PROBE_OUT")) {
    hooks.after_setup = [path = std::string(out)](vesk::platform::linux_desktop::GtkApp& app) {
      g_timeout_add(50, probe_when_loaded, new Probe{&app, path});
    };
  }
  vesk::app::app_main(argc, argv, std::move(hooks));
}
