// The GTK App with real WebKitGTK pages served through the app's own scheme from the
// fixture asset table, under the test session's X server.
#include "linux/shell/gtk_app.h"

#include "base/log.h"
#include "linux/base/own_threads.h"
#include "linux/capture/x11_desktop.h"
#include "linux/shell/gtk_main_thread.h"
#include "support/webview_js.h"

#include <gdk/gdkx.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace vesk::webui {
EmbeddedAssetTable fixture_asset_table();
}

namespace {

using namespace vesk::platform;
using namespace vesk::platform::linux_impl;
using nlohmann::json;

using vesk::test::call_js;
using vesk::test::invoke;
using vesk::test::JsResult;
using vesk::test::wait_js;

bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return vesk::test::pump_until(done, limit);
}

struct Call {
  std::string name, args, label;
};

class GtkAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    auto built = vesk::webui::build_context(vesk::webui::fixture_asset_table());
    ASSERT_TRUE(built);
    context = new vesk::webui::AppContext(std::move(*built));
    previous_sink = vesk::set_log_sink([](std::string_view line) {
      std::lock_guard lock(mutex);
      logs.emplace_back(line);
    });
    GtkApp::Options options;
    options.context = context;
    options.ephemeral = true;
    // Replies from another thread, as the command layer's tasks give them.
    options.dispatcher = [](std::string name, std::string args, std::string label, CommandReply reply) {
      {
        std::lock_guard lock(mutex);
        calls.push_back({name, args, label});
      }
      if (name == "never_answers") return;
      std::thread([name, label, reply] { reply(json{{"cmd", name}, {"label", label}}.dump()); }).detach();
    };
    app = new GtkApp(std::move(options));
    ASSERT_TRUE(app->create_configured_windows());
    WindowSpec welcome;
    welcome.label = "welcome";
    welcome.title = "Welcome to Vesk";
    welcome.width = 560;
    welcome.height = 480;
    ASSERT_TRUE(app->create_window(welcome));
    for (const char* label : {"main", "welcome"})
      ASSERT_TRUE(wait_js(app->web_view(label), "document.readyState === 'complete' && window.__events")) << label;
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
    vesk::set_log_sink(previous_sink);
  }

  static bool wait_log(const std::string& line) {
    return iterate_until([&] {
      std::lock_guard lock(mutex);
      return std::find(logs.begin(), logs.end(), line) != logs.end();
    });
  }

  WebKitWebView* main_view() { return app->web_view("main"); }
  WebKitWebView* welcome_view() { return app->web_view("welcome"); }

  static inline vesk::webui::AppContext* context = nullptr;
  static inline GtkApp* app = nullptr;
  static inline std::mutex mutex;
  static inline std::vector<Call> calls;
  static inline std::vector<std::string> logs;
  static inline vesk::LogSink previous_sink;
};

TEST_F(GtkAppTest, PagesComeThroughTheSchemeAndKnowTheirWindow) {
  EXPECT_STREQ(webkit_web_view_get_uri(main_view()), "vesk-app://localhost/index.html");
  EXPECT_EQ(call_js(main_view(), "return window.__VESK_WINDOW__.label;").value, "main");
  EXPECT_EQ(call_js(welcome_view(), "return window.__VESK_WINDOW__.label;").value, "welcome");
  EXPECT_EQ(call_js(main_view(),
                    "try { window.__VESK_WINDOW__.label = 'welcome'; } catch (e) {} "
                    "window.__VESK_WINDOW__ = {label: 'welcome'}; return window.__VESK_WINDOW__.label;")
                .value,
            "main");
}

TEST_F(GtkAppTest, PagesReadThePlatformWordsOfTheSession) {
  const vesk::PlatformWords& words = context->config.platform_words;
  const std::string expected = json{words.device, words.place, words.corner}.dump();
  for (WebKitWebView* view : {main_view(), welcome_view()})
    EXPECT_EQ(call_js(view,
                      "window.__VESK_CONFIG__.place = 'the menu bar'; const c = window.__VESK_CONFIG__; "
                      "return JSON.stringify([c.device, c.place, c.corner]);")
                  .value,
              expected);
}

TEST_F(GtkAppTest, SchemeServesContentTypeAndPolicyAnd404) {
  auto fetch = [&](const std::string& path) {
    return json::parse(call_js(main_view(), "const r = await fetch(" + json(path).dump() +
                                                "); return JSON.stringify([r.status, r.headers.get('content-type'), "
                                                "r.headers.get('content-security-policy'), (await r.text()).length]);")
                           .value);
  };
  auto page = fetch("/index.html");
  EXPECT_EQ(page[0], 200);
  EXPECT_EQ(page[1], "text/html");
  EXPECT_EQ(page[2], vesk::webui::policy_for(context->assets, "/index.html", context->config.content_security_policy));
  EXPECT_EQ(page[3], context->assets.get("/index.html")->size());
  EXPECT_EQ(fetch("/assets/index-Fx7uRe0s.css")[1], "text/css");
  EXPECT_EQ(fetch("/assets/roboto-400-Rb9aQw3c.woff2")[1], "font/woff2");
  for (const char* missing : {"/INDEX.html", "/nothing.js", "/assets/"}) EXPECT_EQ(fetch(missing)[0], 404) << missing;
}

TEST_F(GtkAppTest, ProgramCommandsReachTheDispatcherFromBothWindows) {
  for (const char* label : {"main", "welcome"}) {
    auto reply = invoke(app->web_view(label), "engine_state", json{{"forced", true}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(json::parse(reply.value), (json{{"cmd", "engine_state"}, {"label", label}}));
  }
  std::lock_guard lock(mutex);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().args, R"({"forced":true})");
}

TEST_F(GtkAppTest, ACommandLeftUnansweredRejectsInsteadOfHanging) {
  auto reply = invoke(main_view(), "never_answers");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.find("the command gave no answer"), std::string::npos) << reply.value;
}

TEST_F(GtkAppTest, ShellCommandsAreCheckedAgainstThePermissionTable) {
  struct Case {
    const char* label;
    const char* cmd;
    json args;
    bool ok;
    const char* text;
  } cases[] = {
      {"welcome", "plugin:window|start_dragging", json::object(), true, "null"},
      {"main", "plugin:window|start_dragging", json::object(), true, "null"},
      {"main", "plugin:window|set_size", json{{"width", 10}}, false, "plugin:window|set_size not allowed"},
      {"welcome", "plugin:window|set_size", json::object(), false, "not allowed"},
      {"welcome", "plugin:window|close", json::object(), false, "not allowed"},
      {"main", "plugin:opener|open_url", json{{"url", "https://example.com"}}, false, "not allowed"},
      {"main", "plugin:window|is_decorated", json::object(), true, "false"},
      {"welcome", "plugin:window|is_decorated", json::object(), true, "true"},
      {"welcome", "plugin:window|title", json::object(), true, "\"Welcome to Vesk\""},
      {"main", "plugin:app|version", json::object(), false, "plugin:app|version is not available"},
      {"main", "plugin:event|listen", json::object(), false, "missing field `event`"},
  };
  for (const auto& c : cases) {
    auto reply = invoke(app->web_view(c.label), c.cmd, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.label << " " << c.cmd << ": " << reply.value;
    EXPECT_NE(reply.value.find(c.text), std::string::npos) << c.label << " " << c.cmd << ": " << reply.value;
  }
  auto garbled = call_js(main_view(), "return await window.webkit.messageHandlers.vesk.postMessage('{nope');");
  EXPECT_FALSE(garbled.ok);
  EXPECT_NE(garbled.value.find("invalid command message"), std::string::npos) << garbled.value;
}

TEST_F(GtkAppTest, APageNotOfOurSchemeIsRefused) {
  WindowSpec spec;
  spec.label = "probe";
  spec.width = 200;
  spec.height = 200;
  spec.visible = false;
  ASSERT_TRUE(app->create_window(spec));
  ASSERT_TRUE(app->load_foreign_html("probe", "<html><body>elsewhere</body></html>", "http://127.0.0.1/"));
  WebKitWebView* probe = app->web_view("probe");
  ASSERT_TRUE(wait_js(probe, "location.href === 'http://127.0.0.1/' && document.readyState === 'complete'"));
  std::size_t before;
  {
    std::lock_guard lock(mutex);
    before = calls.size();
  }
  for (const char* cmd : {"engine_state", "plugin:window|start_dragging", "plugin:event|listen"}) {
    auto reply = invoke(probe, cmd, json{{"event", "navigate"}});
    EXPECT_FALSE(reply.ok) << cmd;
    EXPECT_NE(reply.value.find("refused: the page is not one of the app's own"), std::string::npos) << reply.value;
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), before);
  }
  gtk_widget_destroy(GTK_WIDGET(gtk_widget_get_toplevel(GTK_WIDGET(probe))));
  EXPECT_EQ(app->window("probe"), nullptr);
}

TEST_F(GtkAppTest, NavigationAwayAndNewWindowsAreRefused) {
  // Whoever asks, the view stays on our pages.
  webkit_web_view_load_uri(welcome_view(), "http://127.0.0.1:9/away");
  ASSERT_TRUE(wait_log("web view: refused navigation to http://127.0.0.1:9/away"));
  call_js(welcome_view(),
          "const a = document.createElement('a'); a.href = 'https://127.0.0.1:9/link';"
          "document.body.appendChild(a); a.click(); return 1;");
  EXPECT_EQ(call_js(welcome_view(), "return location.href;").value, "vesk-app://localhost/index.html");
  EXPECT_EQ(call_js(welcome_view(), "return window.open('http://127.0.0.1:9/popup') === null;").value, "true");
  EXPECT_STREQ(webkit_web_view_get_uri(welcome_view()), "vesk-app://localhost/index.html");
  EXPECT_EQ(call_js(welcome_view(), "return typeof window.__events;").value, "object") << "the page was not replaced";
}

TEST_F(GtkAppTest, ThePolicyBlocksScriptsFromElsewhereAndInlineScripts) {
  auto violation = [&](const std::string& make_script) {
    return call_js(main_view(),
                   "return await new Promise((resolve) => {"
                   "  document.addEventListener('securitypolicyviolation',"
                   "    (e) => resolve(e.violatedDirective + ' ' + e.blockedURI), {once: true});"
                   "  const s = document.createElement('script');" +
                       make_script + " document.head.appendChild(s); });")
        .value;
  };
  std::string remote = violation("s.src = 'http://127.0.0.1:9/evil.js';");
  EXPECT_NE(remote.find("script-src"), std::string::npos) << remote;
  EXPECT_NE(remote.find("http://127.0.0.1:9/evil.js"), std::string::npos) << remote;
  std::string inline_script = violation("s.textContent = 'window.__ran = 1';");
  EXPECT_NE(inline_script.find("script-src"), std::string::npos) << inline_script;
  EXPECT_EQ(call_js(main_view(), "return String(window.__ran);").value, "undefined");
}

TEST_F(GtkAppTest, EventsReachOnlyTheViewsThatListen) {
  call_js(main_view(), "window.__events.length = 0; return 1;");
  call_js(welcome_view(), "window.__events.length = 0; return 1;");
  ASSERT_TRUE(invoke(welcome_view(), "plugin:event|listen", json{{"event", "navigate"}}).ok);
  ASSERT_TRUE(invoke(welcome_view(), "plugin:event|listen", json{{"event", "marker"}}).ok);
  ASSERT_TRUE(invoke(main_view(), "plugin:event|listen", json{{"event", "panel-shown"}}).ok);

  std::thread([&] { app->emit("navigate", R"("settings")"); }).join();
  ASSERT_TRUE(wait_js(welcome_view(), "window.__events.length >= 1"));
  app->emit_to("welcome", "panel-shown", "true");
  app->emit_to("main", "panel-shown", "true");
  app->emit("marker", "not json");
  app->emit("marker", R"({"b":1,"a":2})");
  ASSERT_TRUE(wait_js(welcome_view(), "window.__events.length >= 2"));
  ASSERT_TRUE(wait_js(main_view(), "window.__events.length >= 1"));
  EXPECT_EQ(call_js(welcome_view(), "return JSON.stringify(window.__events);").value,
            R"([["navigate","settings"],["marker",{"b":1,"a":2}]])");
  EXPECT_EQ(call_js(main_view(), "return JSON.stringify(window.__events);").value, R"([["panel-shown",true]])");

  ASSERT_TRUE(invoke(welcome_view(), "plugin:event|unlisten", json{{"event", "navigate"}}).ok);
  app->emit("navigate", R"("main")");
  app->emit("marker", "2");
  ASSERT_TRUE(wait_js(welcome_view(), "window.__events.length >= 3"));
  EXPECT_EQ(call_js(welcome_view(), "return JSON.stringify(window.__events.slice(2));").value, R"([["marker",2]])");
}

TEST_F(GtkAppTest, WindowSeamFromAnotherThread) {
  auto panel = app->window("main");
  ASSERT_NE(panel, nullptr);
  std::vector<WindowEvent::Kind> seen;
  panel->set_event_handler([&](const WindowEvent& event) {
    seen.push_back(event.kind);
    if (event.kind != WindowEvent::Kind::close_requested) return false;
    gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(app->web_view("main"))));
    return true;
  });
  auto off_main = [&](auto fn) {
    auto future = std::async(std::launch::async, fn);
    EXPECT_TRUE(iterate_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  };
  EXPECT_EQ(off_main([&] { return panel->is_visible(); }), false);
  EXPECT_TRUE(off_main([&] { return panel->set_outer_position(700, 40); }));
  EXPECT_TRUE(off_main([&] { return panel->show(); }));
  EXPECT_EQ(off_main([&] { return panel->is_visible(); }), true);
  auto size = off_main([&] { return panel->outer_size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 360);
  EXPECT_EQ(size->height, 540);
  // A vector through the future, not an expected: g++ 12 warns wrongly on the latter.
  auto monitors = off_main([&] { return app->monitors().value_or(std::vector<Monitor>{}); });
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, 1280);
  EXPECT_EQ(monitors[0].height, 800);
  EXPECT_EQ(monitors[0].scale, 1.0);
  auto current = off_main([&] { return panel->current_monitor(); });
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->width, 1280);
  EXPECT_TRUE(off_main([&] { return panel->theme(); }));
  ASSERT_TRUE(iterate_until([&] { return std::count(seen.begin(), seen.end(), WindowEvent::Kind::moved) > 0; }));

  EXPECT_TRUE(off_main([&] { return panel->close(); }));
  ASSERT_TRUE(
      iterate_until([&] { return std::count(seen.begin(), seen.end(), WindowEvent::Kind::close_requested) > 0; }));
  EXPECT_NE(app->window("main"), nullptr) << "a prevented close keeps the window";
  EXPECT_EQ(panel->is_visible(), false);

  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_TRUE(
      iterate_until([&] { return std::count(seen.begin(), seen.end(), WindowEvent::Kind::theme_changed) > 0; }));
  EXPECT_EQ(panel->theme(), Theme::dark);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  panel->set_event_handler(nullptr);
}

// Two closes before the first has run, as the sign-in's end and the welcome page's own
// finish both close the welcome window: one request reaches the window, and nothing is left
// aimed at a window that the first one ended.
TEST_F(GtkAppTest, ASecondCloseBeforeTheFirstHasRunAsksOnce) {
  WindowSpec spec;
  spec.label = "closing";
  spec.title = "Closing";
  ASSERT_TRUE(app->create_window(spec));
  auto window = app->window("closing");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->show());
  GtkWidget* widget = gtk_widget_get_toplevel(GTK_WIDGET(app->web_view("closing")));
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(widget); }));

  int asked = 0;
  bool keep = true;
  window->set_event_handler([&](const WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return false;
    ++asked;
    return keep;
  });
  const auto pump_a_while = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  };
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(iterate_until([&] { return asked > 0; }));
  pump_a_while();
  EXPECT_EQ(asked, 1);

  // Let go of: the first close ends the window, the second finds it gone.
  keep = false;
  bool finalized = false;
  g_object_weak_ref(
      G_OBJECT(widget), [](gpointer done, GObject*) { *static_cast<bool*>(done) = true; }, &finalized);
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(iterate_until([&] { return finalized; }));
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, widget), nullptr) << "a close aimed at an ended window";
  pump_a_while();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app->window("closing"), nullptr);
}

TEST_F(GtkAppTest, OpenerTakesNoOptionsAndNamedProgramsMustExist) {
  auto dashed = app->open_url("--help");
  ASSERT_FALSE(dashed);
  EXPECT_EQ(dashed.error(), "open: refused address \"--help\"");
  auto missing = app->open_url("https://app.vesk.ai/", "vesk-no-such-program");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open: vesk-no-such-program not found");
}

TEST_F(GtkAppTest, CacheFolderAndExecutable) {
  auto cache = app->app_cache_dir();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->filename(), "ai.vesk.desktop");
  auto exe = app->executable_path();
  ASSERT_TRUE(exe);
  // The suite's program, whatever its name: the one this process was started as.
  EXPECT_EQ(exe->filename(), program_invocation_short_name);
}

TEST_F(GtkAppTest, ScreenshotOfBothWindows) {
  auto panel = app->window("main");
  auto welcome = app->window("welcome");
  ASSERT_TRUE(panel->set_outer_position(900, 30));
  ASSERT_TRUE(panel->show());
  ASSERT_TRUE(welcome->set_outer_position(40, 60));
  ASSERT_TRUE(welcome->show());
  for (WebKitWebView* view : {main_view(), welcome_view()}) {
    ASSERT_TRUE(wait_js(view, vesk::test::kFixtureFontLoaded))
        << call_js(view,
                   "return JSON.stringify({status: document.fonts.status, visible: document.visibilityState, "
                   "fonts: [...document.fonts].map((f) => f.family + ' ' + f.status), "
                   "card: getComputedStyle(document.querySelector('.card')).fontFamily});")
               .value;
    // Two frames after the fonts: the page is painted.
    call_js(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  }
  std::string path = std::string(VESK_SCREENSHOT_DIR) + "/gtk_app_windows.png";
  // The window system shows the pages a little after they are painted: take the screen
  // until both cards show their colour.
  std::string probe = "convert '" + path + "' -format '%[hex:p{300,300}] %[hex:p{1000,300}]' info:";
  std::string seen;
  ASSERT_TRUE(iterate_until([&] {
    if (std::system(("import -window root '" + path + "'").c_str()) != 0) return false;
    FILE* out = ::popen(probe.c_str(), "r");
    char buf[64] = {};
    seen = out && std::fgets(buf, sizeof buf, out) ? buf : "";
    if (out) ::pclose(out);
    return seen.starts_with("17191E 17191E");
  })) << seen;
  std::printf("screenshot: %s\n", path.c_str());
}

// An idle agent wakes on no timer of WebKit's own: no thread polls the system's memory.
TEST_F(GtkAppTest, NoThreadPollsTheSystemMemory) {
  std::vector<std::string> names;
  for (const auto& thread : vesk::platform::linux_impl::own_threads()) names.push_back(thread.name);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "PressureMonitor"), 0);
}

// What the activity capture reads of each window of the program: the program itself,
// whose minutes are not counted.
TEST_F(GtkAppTest, EveryWindowCarriesTheProgramsIdentity) {
  EXPECT_STREQ(g_get_prgname(), "ai.vesk.desktop") << "the Wayland app id";
  WindowSpec later;
  later.label = "later";
  later.title = "Later";
  ASSERT_TRUE(app->create_window(later));
  auto desktop = vesk::platform::linux_impl::XDesktop::open();
  ASSERT_NE(desktop, nullptr);
  for (const char* label : {"main", "welcome", "later"}) {
    GtkWidget* widget = gtk_widget_get_toplevel(GTK_WIDGET(app->web_view(label)));
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    ASSERT_TRUE(gdk && GDK_IS_X11_WINDOW(gdk)) << label;
    const auto seen = desktop->window_app(GDK_WINDOW_XID(gdk));
    ASSERT_TRUE(seen) << label;
    EXPECT_EQ(seen->id, "ai.vesk.desktop") << label;

    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XClassHint hint{nullptr, nullptr};
    ASSERT_TRUE(XGetClassHint(x, GDK_WINDOW_XID(gdk), &hint)) << label;
    EXPECT_STREQ(hint.res_name, "ai.vesk.desktop") << label;
    EXPECT_STREQ(hint.res_class, "ai.vesk.desktop") << label;
    XFree(hint.res_name);
    XFree(hint.res_class);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, GDK_WINDOW_XID(gdk), XInternAtom(x, "_GTK_APPLICATION_ID", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    EXPECT_EQ(std::string(data ? reinterpret_cast<char*>(data) : "", count), "ai.vesk.desktop") << label;
    if (data) XFree(data);
  }
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(app->web_view("later"))));
}

TEST_F(GtkAppTest, APageWhoseWebProcessEndedIsLoadedAgain) {
  ASSERT_TRUE(invoke(main_view(), "plugin:event|listen", json{{"event", "marker"}}).ok);
  call_js(main_view(), "window.__before = true; return 1;");
  webkit_web_view_terminate_web_process(main_view());
  EXPECT_TRUE(wait_log("web view main: the web process ended (it was ended), loading the page again"));
  ASSERT_TRUE(wait_js(main_view(), "document.readyState === 'complete' && window.__events && !window.__before"));
  EXPECT_EQ(call_js(main_view(), "return window.__VESK_WINDOW__.label;").value, "main");
  EXPECT_EQ(invoke(main_view(), "plugin:window|is_decorated").value, "false") << "the bridge answers";
  // The fresh page has not asked for events yet.
  app->emit("marker", "1");
  ASSERT_TRUE(invoke(main_view(), "plugin:event|listen", json{{"event", "marker"}}).ok);
  app->emit("marker", "2");
  ASSERT_TRUE(wait_js(main_view(), "window.__events.length >= 1"));
  EXPECT_EQ(call_js(main_view(), "return JSON.stringify(window.__events);").value, R"([["marker",2]])");
}

// Last: the loop ends with the code given to exit.
TEST_F(GtkAppTest, ExitEndsTheLoopWithItsCode) {
  ASSERT_TRUE(app->exit(7));
  EXPECT_EQ(app->run(), 7);
}

}  // namespace
