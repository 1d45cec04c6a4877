// The agent of the end-to-end test: the product's start with the service and the download
// host on the loopback fake service, a probe that asks the first page's bridge for
// `engine_state` and writes the answer to a file, and a control folder through which a test
// runs scripts in the pages. Only test builds have it.
#include "auth/result_page.h"
#include "capture/activity_capture.h"
#include "linux/shell/gtk_app.h"
#include "run.h"
#include "support/test_base_url.h"
#include "support/test_updater_config.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Probe {
  vesk::platform::linux_impl::GtkApp* app;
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

// Requests arrive as "<n>.req" in the control folder, in order from 1: a first line
// "eval <window label>", then the body of an async function to run in that window's page.
// The answer is "<n>.ans": "ok" or "error", a newline, then the value or the error's text.
// Two more kinds stand in for what no page can do:
//   "foreign <window label> <address>", then an HTML text: that window shows the text as the
//   page at the address (as if its guard had let another site in); answered once loaded.
//   "age-focus-link <seconds>": the served success page's arming is made that much older;
//   answered "armed" or "not armed" (as it was before).
//   "arm-focus-link": the focus link is armed now, as a served success page arms it;
//   answered "armed".
//   "sample": one activity sample of the agent's capture back end, taken now, as JSON
//   {"front_app": {"id", "name"} | null, "idle_seconds": number | null (not a number),
//    "screen_locked", "on_console"}.
struct Control {
  vesk::platform::linux_impl::GtkApp* app;
  std::filesystem::path dir;
  int next = 1;
  bool busy = false;
};

struct PendingScript {
  Control* control;
  std::filesystem::path answer;
};

void on_script_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingScript*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (!value) {
    text = std::string("error\n") + (error ? error->message : "no value");
    if (error) g_error_free(error);
  } else {
    gchar* str = jsc_value_to_string(value);
    text = std::string("ok\n") + (str ? str : "");
    g_free(str);
    g_object_unref(value);
  }
  write_answer(pending->answer.string(), text);
  pending->control->next++;
  pending->control->busy = false;
  delete pending;
}

std::string sample_text(vesk::platform::App& app) {
  auto capture = app.state<vesk::capture::ActivityCapture>();
  if (!capture) return "error\nno capture back end";
  const vesk::capture::ActivitySample sample = capture->sample_activity();
  nlohmann::ordered_json out;
  out["front_app"] = nullptr;
  if (sample.front_app) out["front_app"] = {{"id", sample.front_app->id}, {"name", sample.front_app->name}};
  out["front_app_unknown"] = sample.front_app_unknown;
  out["idle_seconds"] = sample.idle_seconds;  // NaN is written as null
  out["screen_locked"] = sample.screen_locked;
  out["on_console"] = sample.on_console;
  return "ok\n" + out.dump();
}

std::string age_focus_link(std::chrono::seconds by) {
  std::lock_guard guard(vesk::auth::FOCUS_LINK_ARMED_AT.lock);
  auto& armed = vesk::auth::FOCUS_LINK_ARMED_AT.armed_at;
  if (!armed) return "not armed";
  *armed -= by;
  return "armed";
}

struct PendingForeign {
  Control* control;
  std::string label;
  std::string address;
  std::filesystem::path answer;
};

gboolean foreign_loaded(gpointer data) {
  auto* pending = static_cast<PendingForeign*>(data);
  WebKitWebView* view = pending->control->app->web_view(pending->label);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (view && (webkit_web_view_is_loading(view) || !uri || pending->address != uri)) return G_SOURCE_CONTINUE;
  write_answer(pending->answer.string(), view ? "ok\n" : "error\nthe window went away");
  pending->control->next++;
  pending->control->busy = false;
  delete pending;
  return G_SOURCE_REMOVE;
}

gboolean poll_control(gpointer data) {
  auto* control = static_cast<Control*>(data);
  if (control->busy) return G_SOURCE_CONTINUE;
  const auto request = control->dir / (std::to_string(control->next) + ".req");
  const auto answer = control->dir / (std::to_string(control->next) + ".ans");
  std::ifstream in(request, std::ios::binary);
  if (!in) return G_SOURCE_CONTINUE;
  std::string head;
  std::getline(in, head);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (head.starts_with("age-focus-link ")) {
    in.close();
    std::filesystem::remove(request);
    write_answer(answer.string(), "ok\n" + age_focus_link(std::chrono::seconds(std::stoll(head.substr(15)))));
    control->next++;
    return G_SOURCE_CONTINUE;
  }
  if (head == "arm-focus-link") {
    in.close();
    std::filesystem::remove(request);
    vesk::auth::arm_focus_link(std::chrono::steady_clock::now());
    write_answer(answer.string(), "ok\narmed");
    control->next++;
    return G_SOURCE_CONTINUE;
  }
  if (head == "sample") {
    in.close();
    std::filesystem::remove(request);
    write_answer(answer.string(), sample_text(*control->app));
    control->next++;
    return G_SOURCE_CONTINUE;
  }
  if (head.starts_with("foreign ")) {
    in.close();
    std::filesystem::remove(request);
    const std::string rest = head.substr(8);
    const std::string label = rest.substr(0, rest.find(' '));
    const std::string address = rest.find(' ') == std::string::npos ? std::string() : rest.substr(rest.find(' ') + 1);
    if (auto shown = control->app->load_foreign_html(label, body, address); !shown) {
      write_answer(answer.string(), "error\n" + shown.error());
      control->next++;
      return G_SOURCE_CONTINUE;
    }
    control->busy = true;
    g_timeout_add(50, foreign_loaded, new PendingForeign{control, label, address, answer});
    return G_SOURCE_CONTINUE;
  }
  const std::string label = head.starts_with("eval ") ? head.substr(5) : std::string();
  WebKitWebView* view = label.empty() ? nullptr : control->app->web_view(label);
  if (!view) {
    in.close();
    std::filesystem::remove(request);
    write_answer(answer.string(), "error\nno window \"" + label + "\" for \"" + head + "\"");
    control->next++;
    return G_SOURCE_CONTINUE;
  }
  // A page still loading would run the script in the document it is about to leave.
  if (webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
  in.close();
  std::filesystem::remove(request);
  control->busy = true;
  body =
      "await new Promise(r => { if (document.readyState === 'complete') r(); else addEventListener('load', r); });\n" +
      body;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_answer, new PendingScript{control, answer});
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* url = std::getenv("VESK_E2E_SERVICE")) {
    vesk::test::set_base_url(url);
    vesk::test::set_download_host(url);
  }
  // The public half of a key pair the test made: the updater takes updates it signed.
  if (const char* key = std::getenv("VESK_E2E_UPDATER_KEY")) vesk::test::set_updater_public_key(key);
  vesk::app::RunHooks hooks;
  const char* probe_out = std::getenv("VESK_E2E_PROBE_OUT");
  const char* control_dir = std::getenv("VESK_E2E_CONTROL");
  hooks.after_setup = [probe = std::string(probe_out ? probe_out : ""),
                       control = std::string(control_dir ? control_dir : "")](vesk::platform::linux_impl::GtkApp& app) {
    if (!probe.empty()) g_timeout_add(50, probe_when_loaded, new Probe{&app, probe});
    if (!control.empty()) g_timeout_add(100, poll_control, new Control{&app, control});
  };
  vesk::app::app_main(argc, argv, std::move(hooks));
}
