// The floor of the desktop benchmarks: one GTK window the panel's size with one WebKitGTK
// view showing the panel's page from the same embedded asset table on the same scheme, with
// the same content types and policy, and nothing else: no bridge, no shell, no engine.
// "--hidden" keeps the window unmapped (the idle floor); "--show-after MS" loads it hidden and
// shows it MS after start, as the agent shows its panel; otherwise it is shown at once.
// SIGUSR1 shows a hidden window and hides a shown one, as a click on the agent's item does.
// The page is reported as it loads, is mapped and paints (page_report.h).
#include "linux/shell/gtk_app.h"
#include "webui/app_config.h"
#include "webui/app_context.h"
#include "webui/asset_table.h"

#include "page_report.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vesk::platform::linux_impl::kAppOrigin;
using vesk::platform::linux_impl::kAppScheme;

struct Served {
  vesk::webui::EmbeddedAssetTable assets;
  std::string policy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* served = static_cast<Served*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw ? raw : "";
  auto bytes = served->assets.get(path);
  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (bytes) {
    GBytes* data_bytes = g_bytes_new(bytes->data(), bytes->size());
    stream = g_memory_input_stream_new_from_bytes(data_bytes);
    g_bytes_unref(data_bytes);
    size = static_cast<gint64>(bytes->size());
  } else {
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  if (!bytes) webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  std::string type(bytes ? vesk::webui::content_type_for(path) : "text/plain");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  std::string policy = vesk::webui::policy_for(served->assets, path, served->policy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean toggle(gpointer window) {
  if (gtk_widget_get_visible(GTK_WIDGET(window)))
    gtk_widget_hide(GTK_WIDGET(window));
  else
    gtk_window_present(GTK_WINDOW(window));
  return G_SOURCE_CONTINUE;
}

gboolean show_once(gpointer window) {
  gtk_window_present(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  int show_after_ms = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0)
      hidden = true;
    else if (std::strcmp(argv[i], "--show-after") == 0 && i + 1 < argc)
      show_after_ms = std::atoi(argv[++i]);
  }
  // As the agent runs it: without WebKit's memory-pressure monitor thread.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  gtk_init(nullptr, nullptr);
  static Served served{vesk::webui::embedded_asset_table(), vesk::webui::make_app_config().content_security_policy};
  const vesk::webui::WindowConfig panel = vesk::webui::panel_window_config();

  WebKitWebContext* context = webkit_web_context_get_default();
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &served, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vesk");
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(panel.width), static_cast<int>(panel.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  vesk::bench::watch_page(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kAppOrigin) + "/" + panel.url).c_str());
  g_unix_signal_add(SIGUSR1, toggle, window);
  if (show_after_ms >= 0)
    g_timeout_add(static_cast<guint>(show_after_ms), show_once, window);
  else if (!hidden)
    gtk_widget_show(window);
  gtk_main();
}
