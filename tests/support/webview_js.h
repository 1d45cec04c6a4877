// Scripts run in a WebKitGTK view from a test, waiting on the main loop for their answer.
#pragma once

#include "support/fake_sni_watcher.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vesk::test {

struct JsResult {
  bool ok = false;
  std::string value;  // a string result as it is, anything else as JSON; or the error
};

inline JsResult call_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    JsResult result;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          st->result = {false, error ? error->message : "no value"};
          if (error) g_error_free(error);
        } else {
          gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
          st->result = {true, text ? text : "undefined"};
          g_free(text);
          g_object_unref(value);
        }
        st->done = true;
      },
      &state);
  EXPECT_TRUE(pump_until([&] { return state.done; })) << body;
  return state.result;
}

// Whether the fixture page's font has loaded, read off the page's fonts themselves: a load
// that ends before a listener is there fires nothing it would hear.
inline constexpr const char* kFixtureFontLoaded =
    "[...document.fonts].some((f) => f.family.includes('Roboto') && f.status === 'loaded')";

inline bool wait_js(WebKitWebView* view, const std::string& condition) {
  return pump_until([&] { return call_js(view, "return !!(" + condition + ");").value == "true"; });
}

// A command through the page bridge, as the interface sends it.
inline JsResult invoke(WebKitWebView* view, const std::string& cmd,
                       const nlohmann::json& args = nlohmann::json::object()) {
  std::string message = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
  return call_js(
      view, "return await window.webkit.messageHandlers.vesk.postMessage(" + nlohmann::json(message).dump() + ");");
}

}  // namespace vesk::test
