#include "linux/shell/gtk_app.h"

#include "base/log.h"
#include "base/scheduling.h"
#include "linux/base/own_bundle.h"
#include "linux/base/xdg_dirs.h"
#include "linux/session/xdg_open_url_opener.h"
#include "linux/shell/gtk_main_thread.h"
#include "linux/shell/single_instance.h"
#include "linux/shell/sni_item.h"

#include <libsoup/soup.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What the signals of one window's widgets are connected with; freed with the widget.
struct GtkApp::MessageContext {
  GtkApp* app;
  std::shared_ptr<GtkShellWindow> window;
};

namespace {

void free_context(gpointer data, GClosure*) { delete static_cast<GtkApp::MessageContext*>(data); }

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

std::string page_uri(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

WindowSpec spec_of(const webui::WindowConfig& config) {
  WindowSpec spec;
  spec.label = config.label;
  spec.title = config.title;
  spec.url = config.url;
  spec.width = config.width;
  spec.height = config.height;
  spec.resizable = config.resizable;
  spec.transparent = config.transparent;
  spec.visible = config.visible;
  spec.decorations = config.decorations;
  spec.always_on_top = config.always_on_top;
  spec.all_workspaces = config.visible_on_all_workspaces;
  spec.skip_taskbar = config.skip_taskbar;
  spec.focus = config.focus;
  return spec;
}

// The page reads its window label without a call.
std::string label_script(std::string_view label) {
  return "Object.defineProperty(window, \"__VESK_WINDOW__\", {value: Object.freeze({label: " +
         Json(std::string(label)).dump() + "}), writable: false, configurable: false});";
}

// Gives the reply's answer exactly once, on the main thread; a reply dropped unanswered
// rejects the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    bool answered = answered_;
    auto finish = [reply, context, answered] {
      if (!answered) webkit_script_message_reply_return_error_message(reply, "the command gave no answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread())
      finish();
    else
      post_to_main(finish);
  }
  void answer(const CommandResult& result) {
    if (answered_) return;
    answered_ = true;
    if (result) {
      JSCValue* value = jsc_value_new_string(context_, result->c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

CommandReply reply_for(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](CommandResult result) {
    if (on_main_thread())
      pending->answer(result);
    else
      post_to_main([pending, result = std::move(result)] { pending->answer(result); });
  };
}

std::string size_json(std::int64_t width, std::int64_t height) {
  return Json{{"width", width}, {"height", height}}.dump();
}

std::string position_json(std::int64_t x, std::int64_t y) { return Json{{"x", x}, {"y", y}}.dump(); }

Json monitor_object(const Monitor& m) {
  return Json{{"position", {{"x", m.x}, {"y", m.y}}},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"scaleFactor", m.scale}};
}

// WebKit names its folders after the program by default, and the program's name is the
// agent's private data folder: the pages' storage and WebKit's caches keep folders of their
// own, the ones they had under the executable's name.
WebKitWebContext* persistent_web_context() {
  gchar* data = g_build_filename(g_get_user_data_dir(), "vesk", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "vesk", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

std::string monitor_json(const Monitor& monitor) { return monitor_object(monitor).dump(); }

GtkApp::GtkApp(Options options) : options_(std::move(options)) {
  mark_main_thread();
  // Without this the windows are "vesk" / "Vesk", a name the activity capture takes for
  // another program and counts.
  const std::string identity(kProgramIdentity);
  g_set_prgname(identity.c_str());
  gdk_set_program_class(identity.c_str());
  // What a person reads where the program name stood.
  g_set_application_name("Vesk");
  // Not unique: the single-instance lock decides which launch runs.
  application_ = gtk_application_new(identity.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    logf("application id: {}", error ? error->message : "not registered");
    if (error) g_error_free(error);
    g_clear_object(&application_);
  }
  // WebKit's memory-pressure monitor reads the system's memory figures from a thread of its
  // own every few seconds for as long as the process lives: the largest cost of an idle
  // agent. Without it a web process no longer trims its caches when memory runs short; ours
  // show two small pages. A value the user set is kept. WebKit reads it once, when the first
  // context is made.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  web_context_ = options_.ephemeral ? webkit_web_context_new_ephemeral() : persistent_web_context();
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (GtkSettings* settings = gtk_settings_get_default()) {
    theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
    theme_handlers_[1] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed), this);
  }
  remember_theme();
}

GtkApp::~GtkApp() {
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  if (GtkSettings* settings = gtk_settings_get_default())
    for (gulong handler : theme_handlers_)
      if (handler) g_signal_handler_disconnect(settings, handler);
  std::vector<std::shared_ptr<GtkShellWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [_, window] : windows_) windows.push_back(window);
  }
  for (auto& window : windows)
    if (window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  g_object_unref(web_context_);
  g_clear_object(&application_);
}

ShellResult GtkApp::create_configured_windows() {
  for (const auto& config : options_.context->config.windows) {
    if (!config.create_at_start) continue;
    auto created = create_window(spec_of(config));
    if (!created) return std::unexpected(created.error());
  }
  return {};
}

int GtkApp::run() {
  gtk_main();
  return exit_code_;
}

std::shared_ptr<GtkShellWindow> GtkApp::shell_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) { return shell_window(label); }

WebKitWebView* GtkApp::web_view(std::string_view label) {
  auto window = shell_window(label);
  return window ? window->web_view() : nullptr;
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(const WindowSpec& spec) {
  return call_on_main([this, &spec]() -> std::expected<std::shared_ptr<Window>, std::string> {
    if (spec.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (shell_window(spec.label)) return std::unexpected("a window labelled \"" + spec.label + "\" exists already");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    if (application_) gtk_window_set_application(gtk_window, application_);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_default_size(gtk_window, spec.width > 0 ? spec.width : 800, spec.height > 0 ? spec.height : 600);
    gtk_window_set_resizable(gtk_window, spec.resizable);
    gtk_window_set_decorated(gtk_window, spec.decorations);
    gtk_window_set_keep_above(gtk_window, spec.always_on_top);
    if (spec.all_workspaces) gtk_window_stick(gtk_window);
    gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, TRUE);
    gtk_window_set_focus_on_map(gtk_window, spec.focus);
    // A floating panel, not an application window the window manager would tile.
    if (!spec.decorations && spec.always_on_top) gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (spec.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The panel and the welcome window are small flat pages: composited on the GPU (or
    // software GL where there is none) a hidden panel's first show took over a second and
    // the web process held about 80 MB more; painted without, it shows at once.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    if (spec.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), spec.width, spec.height);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    auto window = std::make_shared<GtkShellWindow>(spec.label, spec.url, gtk_window, view);
    auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
      g_signal_connect_data(instance, signal, callback, new MessageContext{this, window}, free_context,
                            GConnectFlags(0));
    };
    // The handler must be connected before the message handler is registered.
    connect(content, "script-message-with-reply-received::vesk", G_CALLBACK(on_message));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vesk", nullptr);
    std::string page_script = label_script(spec.label);
    if (options_.context) page_script += webui::page_config_script(options_.context->config);
    WebKitUserScript* script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_object_unref(content);
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    connect(widget, "destroy", G_CALLBACK(on_destroy));
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(spec.label, window);
    }
    webkit_web_view_load_uri(view, page_uri(spec.url).c_str());
    if (spec.visible) gtk_widget_show(widget);
    return std::shared_ptr<Window>(window);
  });
}

ShellResult GtkApp::load_foreign_html(std::string_view label, const std::string& html, const std::string& base_uri) {
  auto window = shell_window(label);
  if (!window || !window->alive()) return std::unexpected(std::string("no window labelled ") + std::string(label));
  window->expect_load(base_uri);
  webkit_web_view_load_html(window->web_view(), html.c_str(), base_uri.c_str());
  return {};
}

std::expected<std::vector<Monitor>, std::string> GtkApp::monitors() {
  std::vector<Monitor> list = call_on_main([] { return current_monitors(); });
  if (list.empty()) return std::unexpected(std::string("no monitors"));
  return list;
}

std::shared_ptr<TrayItem> GtkApp::tray_item(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

std::expected<std::shared_ptr<TrayItem>, std::string> GtkApp::create_tray_item(const TrayItemSpec& spec) {
  return call_on_main([this, &spec]() -> std::expected<std::shared_ptr<TrayItem>, std::string> {
    if (spec.id.empty()) return std::unexpected(std::string("a menu-bar item needs an id"));
    if (tray_item(spec.id)) return std::unexpected("a menu-bar item \"" + spec.id + "\" exists already");
    auto item = SniItem::create(spec);
    if (!item) return std::unexpected(item.error());
    std::lock_guard lock(trays_mutex_);
    trays_.emplace(spec.id, *item);
    return std::shared_ptr<TrayItem>(*item);
  });
}

std::expected<bool, std::string> GtkApp::confirm(const Confirmation& question) {
  return call_on_main([this, &question]() -> std::expected<bool, std::string> {
    enum : int { kKeep = 1, kConfirm = 2 };
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               question.message.c_str());
    if (!dialog) return std::unexpected(std::string("no dialog"));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.informative.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Vesk");
    if (application_) gtk_window_set_application(GTK_WINDOW(dialog), application_);
    GtkWidget* keep = gtk_dialog_add_button(GTK_DIALOG(dialog), question.keep_label.c_str(), kKeep);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm_label.c_str(), kConfirm);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kKeep);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_widget_grab_focus(keep);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == kConfirm;
  });
}

void GtkApp::emit(std::string_view event, std::string_view payload) { deliver_event({}, event, payload, true); }

void GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  deliver_event(label, event, payload, false);
}

void GtkApp::deliver_event(std::string_view label, std::string_view event, std::string_view payload, bool to_all) {
  // The payload becomes part of a script: anything but one JSON value is dropped.
  if (!nlohmann::json::accept(payload)) {
    logf("event {}: payload is not JSON, dropped", event);
    return;
  }
  std::string script = "window.__veskEvent && window.__veskEvent(" + Json(std::string(event)).dump() + ", " +
                       std::string(payload) + ");";
  auto send = [this, label = std::string(label), event = std::string(event), script, to_all] {
    std::vector<std::shared_ptr<GtkShellWindow>> targets;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [window_label, window] : windows_)
        if (to_all || window_label == label) targets.push_back(window);
    }
    for (auto& window : targets)
      if (window->alive() && window->listened_events().contains(event))
        webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
  };
  if (on_main_thread())
    send();
  else
    post_to_main(std::move(send));
}

bool GtkApp::run_on_main(std::function<void()> fn) { return post_to_main(std::move(fn)); }

ShellResult GtkApp::open_url(std::string_view url, std::optional<std::string_view> program) {
  const std::string path = linux_impl::process_search_path();
  if (!on_main_thread()) return linux_impl::open_with_handler(url, program, path);
  // The main thread does not wait for the opener: its verdict can only be logged.
  auto argv = linux_impl::opener_command(url, program, path);
  if (!argv) return std::unexpected(argv.error());
  auto started = linux_impl::start_opener(*argv, linux_impl::kOpenerSettle, [](const ShellResult& verdict) {
    if (!verdict) logf("open: {}", verdict.error());
  });
  if (!started) return std::unexpected("open: " + started.error());
  return {};
}

std::expected<fs::path, std::string> GtkApp::app_cache_dir() const {
  if (auto cache = linux_impl::xdg_base_dir("XDG_CACHE_HOME", ".cache")) return *cache / webui::kIdentifier;
  return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME names an absolute folder"));
}

std::expected<fs::path, std::string> GtkApp::executable_path() const { return linux_impl::own_executable(); }

bool GtkApp::exit(int code) {
  return post_to_main([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

ShellResult GtkApp::restart(const fs::path& path) {
  std::vector<std::string> args = options_.argv;
  if (args.empty()) args.emplace_back();
  args[0] = path.native();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new agent's main thread is this thread: it starts as any program does.
  rt::schedule_as_usual();
  // The new agent holds the single-instance lock from its first instant: a launch in
  // between would otherwise take it and find this update "not its own".
  keep_instance_lock_across_exec(true);
  ::execv(path.c_str(), argv.data());
  const int error = errno;
  keep_instance_lock_across_exec(false);
  return std::unexpected("restart: " + std::generic_category().message(error));
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  const webui::AppContext& context = *app->options_.context;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (is_app_page(uri)) bytes = context.assets.get(path);

  WebKitURISchemeResponse* response = nullptr;
  if (!bytes) {
    GInputStream* empty = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    g_object_unref(empty);
  } else {
    auto size = static_cast<gint64>(bytes->size());
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
  }
  // The response's headers replace its content type: it goes with them.
  std::string type(bytes ? webui::content_type_for(path) : "text/plain");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  std::string policy = webui::policy_for(context.assets, path, context.config.content_security_policy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean GtkApp::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* context = static_cast<MessageContext*>(data);
  CommandReply answer = reply_for(reply, jsc_value_get_context(value));
  if (!context->window->alive() || !jsc_value_is_string(value)) {
    answer(std::unexpected(std::string("invalid command message")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  context->app->handle_message(*context->window, message, std::move(answer));
  return TRUE;
}

void GtkApp::handle_message(GtkShellWindow& window, const std::string& text, CommandReply reply) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return reply(std::unexpected(std::string("invalid command message")));
  std::string name = message["cmd"].get<std::string>();
  Json args = message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();
  if (!args.is_object()) return reply(std::unexpected(name + ": the arguments are not an object"));

  const char* uri = webkit_web_view_get_uri(window.web_view());
  // Every frame of a view is one of our pages: the navigation guard refuses any other
  // address in the main frame and in subframes, so only the origin is left to check.
  webui::Caller caller{uri && is_app_page(uri), true, window.label()};
  if (!caller.app_page) return reply(std::unexpected(name + " refused: the page is not one of the app's own"));
  if (name.starts_with("plugin:")) {
    if (auto allowed = options_.context->permissions.check(name, caller); !allowed)
      return reply(std::unexpected(allowed.error()));
    return reply(shell_command(window, name, args.dump()));
  }
  if (!options_.dispatcher) return reply(std::unexpected("unknown command " + name));
  options_.dispatcher(std::move(name), args.dump(), window.label(), std::move(reply));
}

CommandResult GtkApp::shell_command(GtkShellWindow& window, const std::string& name, const std::string& args_json) {
  Json args = Json::parse(args_json);
  GtkWindow* gtk_window = window.gtk_window();
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  auto flag = [](bool value) -> CommandResult { return value ? "true" : "false"; };
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) return std::unexpected(name + ": missing field `event`");
    std::string event = args["event"].get<std::string>();
    if (name == "plugin:event|listen")
      window.listened_events().insert(event);
    else
      window.listened_events().erase(event);
    return "null";
  }
  if (name == "plugin:window|start_dragging") {
    window.start_dragging();
    return "null";
  }
  if (name == "plugin:window|internal_toggle_maximize") {
    window.toggle_maximize();
    return "null";
  }
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(widget);
  if (name == "plugin:window|is_visible") return flag(gtk_widget_get_visible(widget));
  if (name == "plugin:window|is_focused") return flag(gtk_window_is_active(gtk_window));
  if (name == "plugin:window|is_maximized") return flag(gtk_window_is_maximized(gtk_window));
  if (name == "plugin:window|is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (name == "plugin:window|is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (name == "plugin:window|is_decorated") return flag(gtk_window_get_decorated(gtk_window));
  if (name == "plugin:window|is_resizable") return flag(gtk_window_get_resizable(gtk_window));
  if (name == "plugin:window|title") return Json(std::string(gtk_window_get_title(gtk_window) ?: "")).dump();
  if (name == "plugin:window|theme") return current_theme() == Theme::dark ? "\"dark\"" : "\"light\"";
  if (name == "plugin:window|scale_factor") return Json(static_cast<double>(scale)).dump();
  if (name == "plugin:window|inner_size") {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &allocation);
    return size_json(allocation.width * scale, allocation.height * scale);
  }
  if (name == "plugin:window|outer_size") {
    auto size = window.outer_size();
    if (!size) return std::unexpected(size.error());
    return size_json(size->width, size->height);
  }
  if (name == "plugin:window|outer_position" || name == "plugin:window|inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    return position_json(x * scale, y * scale);
  }
  if (name == "plugin:window|current_monitor") {
    auto monitor = window.current_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    return *monitor ? monitor_json(**monitor) : "null";
  }
  if (name == "plugin:window|primary_monitor" || name == "plugin:window|available_monitors") {
    auto all = current_monitors();
    if (name == "plugin:window|primary_monitor") return all.empty() ? "null" : monitor_json(all.front());
    Json list = Json::array();
    for (const auto& monitor : all) list.push_back(monitor_object(monitor));
    return list.dump();
  }
  return std::unexpected(name + " is not available");
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  auto* context = static_cast<MessageContext*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    log_line("web view: refused a new window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (is_app_page(uri) || context->window->take_expected_load(uri)) return FALSE;
  logf("web view: refused navigation to {}", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkApp::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  log_line("web view: refused a new window");
  return nullptr;
}

void GtkApp::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* context = static_cast<MessageContext*>(data);
  GtkShellWindow& window = *context->window;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "it was ended"
                                                                       : "it crashed";
  // A view without its web process draws nothing: the transparent panel would stay an
  // invisible window that takes the focus. A fresh page listens again for what it needs.
  logf("web view {}: the web process ended ({}), loading the page again", window.label(), why);
  window.listened_events().clear();
  webkit_web_view_load_uri(view, page_uri(window.page_url()).c_str());
}

void GtkApp::on_theme_changed(GObject*, GParamSpec*, gpointer self) {
  remember_theme();
  auto* app = static_cast<GtkApp*>(self);
  std::vector<std::shared_ptr<GtkShellWindow>> windows;
  {
    std::lock_guard lock(app->windows_mutex_);
    for (auto& [_, window] : app->windows_) windows.push_back(window);
  }
  for (auto& window : windows) window->deliver(WindowEvent{WindowEvent::Kind::theme_changed});
}

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* context = static_cast<MessageContext*>(data);
  {
    std::lock_guard lock(context->app->windows_mutex_);
    auto found = context->app->windows_.find(context->window->label());
    if (found != context->app->windows_.end() && found->second == context->window) context->app->windows_.erase(found);
  }
  context->window->forget_widgets();
}

}  // namespace vesk::platform::linux_impl
