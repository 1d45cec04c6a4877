// The menu-bar item on the session bus, seen by a fake status-notifier watcher: a real
// GTK App with the fixture pages and a real engine in a temporary folder, signed out,
// the item made by the start-up's own install_tray.
#include "linux/shell/sni_item.h"
#include "linux/base/own_threads.h"
#include "linux/shell/gtk_app.h"
#include "linux/shell/gtk_window.h"
#include "shell/panel.h"
#include "support/fake_capture.h"
#include "support/fake_sni_watcher.h"
#include "support/test_base_url.h"
#include "support/webview_js.h"
#include "tray/install_tray.h"
#include "tray/tray_actions.h"
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace vesk::webui {
EmbeddedAssetTable fixture_asset_table();
}

namespace {

using namespace vesk;
using namespace vesk::platform;
using namespace vesk::platform::linux_impl;
using test::FakeSniWatcher;
using test::MenuLayoutEntry;
using test::pump_until;
namespace fs = std::filesystem;

TEST(SniPixmap, ArgbInNetworkOrderWithoutPremultiplying) {
  // Premultiplied R, G, B, A bytes in; A, R, G, B out, colour divided by alpha.
  Raster raster{4, 1, {0, 0, 0, 0, 128, 64, 0, 128, 255, 255, 255, 255, 10, 20, 30, 255}};
  EXPECT_EQ(sni_pixmap_bytes(raster),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 128, 255, 128, 0, 255, 255, 255, 255, 255, 10, 20, 30}));
}

TEST(SniTitle, TheCountedTimeFollowsTheName) {
  EXPECT_EQ(sni_title("Vesk", "1h 02m"), "Vesk 1h 02m");
  EXPECT_EQ(sni_title("Vesk", ""), "Vesk");
}

TEST(SniMenuLabel, UnderscoresAreDoubled) {
  const std::pair<std::string, std::string> cases[] = {
      {"Settings…", "Settings…"}, {"my_day", "my__day"}, {"__", "____"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(dbusmenu_label(in), out) << in;
}

// A connection of its own to the session bus, as another program of the session has.
GDBusConnection* own_session_connection(GError** error) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
  g_free(address);
  return bus;
}

class SniItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char tmpl[] = "/tmp/vesk-sni-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = new fs::path(tmpl);
    ::setenv("XDG_DATA_HOME", (*root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (*root / "cache").c_str(), 1);
    fs::create_directories(*root / "data" / "ai.vesk.desktop");
    // The welcome flow is over: clicks open the panel.
    std::ofstream(*root / "data" / "ai.vesk.desktop" / "welcome-done") << "";
    test::set_base_url("https://app.vesk.test");

    auto built = webui::build_context(webui::fixture_asset_table());
    ASSERT_TRUE(built);
    context = new webui::AppContext(std::move(*built));
    GtkApp::Options options;
    options.context = context;
    options.ephemeral = true;
    // Never destroyed, as the run time its tasks hold it on.
    app = new std::shared_ptr<GtkApp>(new GtkApp(std::move(options)));
    ASSERT_TRUE((*app)->create_configured_windows());
    ASSERT_TRUE(test::wait_js(view(), "document.readyState === 'complete' && window.__events"));
    ASSERT_TRUE(test::invoke(view(), "plugin:event|listen", {{"event", "navigate"}}).ok);

    auto loaded = engine::load_engine(*app, std::make_shared<vesk::testing::FakeCapture>());
    ASSERT_TRUE(loaded) << loaded.error();
    engine = new std::shared_ptr<engine::Engine>(*loaded);
    ASSERT_TRUE((*app)->manage(*engine));
    runtime = new rt::Runtime(2);
    // No watcher yet: the item waits and start-up goes on.
    auto installed = tray::install_tray(*app, *engine, runtime->executor(), false);
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ((*app)->tray_item("main"), *installed);
  }

  void SetUp() override {
    ASSERT_TRUE(item());
    start_watcher();
    // The menu is exported a moment after the item.
    ASSERT_TRUE(pump_until([&] {
      auto layout = watcher->menu_layout();
      return layout && !layout->empty();
    }));
  }

  void start_watcher() {
    auto started = FakeSniWatcher::start();
    ASSERT_TRUE(started) << started.error();
    watcher = std::move(*started);
    ASSERT_TRUE(watcher->wait_registration()) << "the item did not register";
    EXPECT_EQ(watcher->registrations(), std::vector<std::string>{item()->bus_name()});
  }

  static WebKitWebView* view() { return (*app)->web_view("main"); }
  static std::shared_ptr<SniItem> item() { return std::dynamic_pointer_cast<SniItem>((*app)->tray_item("main")); }
  static GtkWindow* panel_gtk() {
    return gtk_widget_get_toplevel(GTK_WIDGET(view())) ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view())))
                                                       : nullptr;
  }
  static bool panel_visible() { return gtk_widget_get_visible(GTK_WIDGET(panel_gtk())); }
  static void hide_panel() {
    gtk_widget_hide(GTK_WIDGET(panel_gtk()));
    shell::set_panel_shown(**app, false);
  }
  static std::string events() { return test::call_js(view(), "return JSON.stringify(window.__events);").value; }
  static void clear_events() { test::call_js(view(), "window.__events.length = 0; return 1;"); }

  // The signed-out icon the menu-bar loop draws on its first turn.
  bool wait_signed_out_icon() {
    return pump_until([&] {
      auto pixmap = watcher->icon_pixmap();
      return pixmap && pixmap->width == 44;
    });
  }

  static std::array<std::uint8_t, 3> theme_grey() {
    const tray::Rgb c = current_theme() == Theme::dark ? tray::kMarkDark : tray::kMarkLight;
    return {c.r, c.g, c.b};
  }

  static inline fs::path* root = nullptr;
  static inline webui::AppContext* context = nullptr;
  static inline std::shared_ptr<GtkApp>* app = nullptr;
  static inline std::shared_ptr<engine::Engine>* engine = nullptr;
  static inline rt::Runtime* runtime = nullptr;
  std::unique_ptr<FakeSniWatcher> watcher;
};

TEST_F(SniItemTest, PropertiesDescribeTheItem) {
  const std::pair<const char*, const char*> cases[] = {
      {"Category", "ApplicationStatus"}, {"Id", "ai.vesk.desktop"}, {"Title", "Vesk"},     {"Status", "Active"},
      {"ItemIsMenu", "false"},           {"Menu", "/MenuBar"},      {"XAyatanaLabel", ""},
  };
  for (const auto& [name, value] : cases) {
    auto got = watcher->string_property(name);
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(*got, value) << name;
  }
  auto tooltip = watcher->property("ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  const gchar* title = nullptr;
  g_variant_get_child(*tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Vesk");
  g_variant_unref(*tooltip);
}

// The text of the item's ToolTip: its title and its body.
std::pair<std::string, std::string> tooltip_texts(FakeSniWatcher& watcher) {
  auto tooltip = watcher.property("ToolTip");
  if (!tooltip) return {"?", tooltip.error()};
  const gchar* title = nullptr;
  const gchar* body = nullptr;
  g_variant_get_child(*tooltip, 2, "&s", &title);
  g_variant_get_child(*tooltip, 3, "&s", &body);
  std::pair<std::string, std::string> out{title, body};
  g_variant_unref(*tooltip);
  return out;
}

TEST_F(SniItemTest, TitleIsTheLabelWithItsSignalsAndInTheToolTip) {
  const auto before = watcher->item_signals().size();
  ASSERT_TRUE(item()->set_title(std::string("1h 02m")));
  EXPECT_TRUE(pump_until([&] { return watcher->item_signals().size() >= before + 3; }));
  auto signals = watcher->item_signals();
  EXPECT_EQ(std::vector<std::string>(signals.begin() + before, signals.end()),
            (std::vector<std::string>{"NewTitle", "NewToolTip", "XAyatanaNewLabel"}));
  EXPECT_EQ(watcher->string_property("XAyatanaLabel").value_or("?"), "1h 02m");
  // Where a host shows no label.
  EXPECT_EQ(watcher->string_property("Title").value_or("?"), "Vesk 1h 02m");
  EXPECT_EQ(tooltip_texts(*watcher), (std::pair<std::string, std::string>{"Vesk", "1h 02m"}));
  // Signed out again: the icon alone.
  ASSERT_TRUE(item()->set_title(std::nullopt));
  EXPECT_EQ(watcher->string_property("XAyatanaLabel").value_or("?"), "");
  EXPECT_EQ(watcher->string_property("Title").value_or("?"), "Vesk");
  EXPECT_EQ(tooltip_texts(*watcher), (std::pair<std::string, std::string>{"Vesk", ""}));
}

// A call on the item from a connection of its own, as a host's proxy makes it; the item is
// served by this thread's loop, which runs meanwhile. The reply, or the error's text.
std::expected<GVariant*, std::string> call_item(const std::string& item_name, const char* iface, const char* method,
                                                GVariant* params) {
  std::expected<GVariant*, std::string> out = std::unexpected(std::string("no answer"));
  std::atomic<bool> done{false};
  g_variant_ref_sink(params);
  std::thread host([&] {
    GError* error = nullptr;
    GDBusConnection* bus = own_session_connection(&error);
    GVariant* reply =
        bus ? g_dbus_connection_call_sync(bus, item_name.c_str(), "/StatusNotifierItem", iface, method, params, nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 20'000, nullptr, &error)
            : nullptr;
    if (reply)
      out = reply;
    else
      out = std::unexpected(std::string(error ? error->message : "no bus"));
    g_clear_error(&error);
    if (bus) g_object_unref(bus);
    done = true;
  });
  pump_until([&] { return done.load(); });
  host.join();
  g_variant_unref(params);
  return out;
}

// A screen reader says what a host makes of the item's descriptions: its name and its state.
// GNOME's AppIndicator extension reads them at each new icon and fails loudly where the item
// has none; its proxy takes the first ones from GetAll.
TEST_F(SniItemTest, TheAccessibleDescriptionsSayTheNameAndTheState) {
  const char* kNames[] = {"IconAccessibleDesc", "AttentionAccessibleDesc"};
  for (const char* name : kNames) EXPECT_EQ(watcher->string_property(name).value_or("?"), "Vesk, signed out") << name;

  auto xml = call_item(item()->bus_name(), "org.freedesktop.DBus.Introspectable", "Introspect", g_variant_new("()"));
  ASSERT_TRUE(xml) << xml.error();
  const gchar* text = nullptr;
  g_variant_get(*xml, "(&s)", &text);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
  ASSERT_NE(node, nullptr) << text;
  GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem");
  ASSERT_NE(iface, nullptr) << text;
  for (const char* name : kNames) {
    GDBusPropertyInfo* property = g_dbus_interface_info_lookup_property(iface, name);
    ASSERT_NE(property, nullptr) << name;
    EXPECT_STREQ(property->signature, "s");
    EXPECT_EQ(property->flags, G_DBUS_PROPERTY_INFO_FLAGS_READABLE);
  }
  g_dbus_node_info_unref(node);
  g_variant_unref(*xml);

  auto all = call_item(item()->bus_name(), "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all) << all.error();
  GVariant* dict = g_variant_get_child_value(*all, 0);
  for (const char* name : kNames) {
    const gchar* value = nullptr;
    EXPECT_TRUE(g_variant_lookup(dict, name, "&s", &value)) << name;
    EXPECT_STREQ(value, "Vesk, signed out") << name;
  }
  g_variant_unref(dict);
  g_variant_unref(*all);

  // New words come with the icons' signals, which the hosts read the descriptions again on;
  // the same words again say nothing.
  const auto before = watcher->item_signals().size();
  ASSERT_TRUE(item()->set_state_words("counting"));
  ASSERT_TRUE(item()->set_state_words("counting"));
  ASSERT_TRUE(item()->set_state_words("on a break"));
  ASSERT_TRUE(pump_until([&] { return watcher->item_signals().size() >= before + 4; }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  const auto signals = watcher->item_signals();
  EXPECT_EQ(std::vector<std::string>(signals.begin() + static_cast<std::ptrdiff_t>(before), signals.end()),
            (std::vector<std::string>{"NewIcon", "NewAttentionIcon", "NewIcon", "NewAttentionIcon"}));
  for (const char* name : kNames) EXPECT_EQ(watcher->string_property(name).value_or("?"), "Vesk, on a break") << name;
  // Back to what the loop set, which it does not set again by itself.
  ASSERT_TRUE(item()->set_state_words("signed out"));
}

// A host reads the label after each of its signals, every minute: the item answers those
// reads while its main loop (this thread) is busy with anything else.
TEST_F(SniItemTest, AHostReadsTheLabelWhileTheMainLoopIsBusy) {
  ASSERT_TRUE(item()->set_title(std::string("0h 41m")));
  std::map<std::string, std::string> read;
  std::thread host([&, name = item()->bus_name()] {
    GError* error = nullptr;
    GDBusConnection* bus = own_session_connection(&error);
    for (const char* property : {"XAyatanaLabel", "Title", "ToolTip"}) {
      GVariant* reply =
          bus ? g_dbus_connection_call_sync(bus, name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 20'000, nullptr, &error)
              : nullptr;
      if (!reply) {
        read[property] = std::string("error: ") + (error ? error->message : "no bus");
        g_clear_error(&error);
        continue;
      }
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      gchar* printed = g_variant_print(value, FALSE);
      read[property] = printed;
      g_free(printed);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    if (bus) g_object_unref(bus);
  });
  host.join();
  EXPECT_EQ(read["XAyatanaLabel"], "'0h 41m'");
  EXPECT_EQ(read["Title"], "'Vesk 0h 41m'");
  EXPECT_EQ(read["ToolTip"], "('', [], 'Vesk', '0h 41m')");
  ASSERT_TRUE(item()->set_title(std::nullopt));
}

// The policy of each thread of this process by name.
std::multimap<std::string, int> thread_policies() {
  std::multimap<std::string, int> out;
  for (const auto& thread : linux_impl::own_threads()) out.emplace(thread.name, ::sched_getscheduler(thread.tid));
  return out;
}

// The bus thread answers the host's reads each minute and hands replies on; woken, it lets
// the thread that woke it finish. The main loop, which a person waits on, is left as it is.
TEST_F(SniItemTest, TheBusThreadRunsAsBackgroundWork) {
  const auto policies = thread_policies();
  ASSERT_EQ(policies.count("gdbus"), 1u);
  EXPECT_EQ(policies.find("gdbus")->second, SCHED_BATCH);
  EXPECT_EQ(policies.find("vesk-worker")->second, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

TEST_F(SniItemTest, TheSymbolicIconByNameIsOneTheHostTints) {
  ASSERT_TRUE(wait_signed_out_icon());
  auto path = watcher->string_property("IconThemePath");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (*root / "cache" / "ai.vesk.desktop" / "icons").string());
  auto name = watcher->string_property("IconName");
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "ai.vesk.desktop-signed-out-symbolic");

  // As a GTK host finds and recolours it: a theme with the item's path added, the mark in
  // the host's foreground and the dot in its error colour.
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_append_search_path(theme, path->c_str());
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name->c_str(), 44, GTK_ICON_LOOKUP_FORCE_SIZE);
  ASSERT_NE(info, nullptr) << "no icon " << *name << " in " << *path;
  EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
  const GdkRGBA fg{0.2, 0.4, 0.6, 1}, error{1, 0, 0, 1};
  GError* err = nullptr;
  GdkPixbuf* shown = gtk_icon_info_load_symbolic(info, &fg, nullptr, nullptr, &error, nullptr, &err);
  ASSERT_NE(shown, nullptr) << (err ? err->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(shown), 44);
  auto at = [&](int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(shown) + y * gdk_pixbuf_get_rowstride(shown) + x * gdk_pixbuf_get_n_channels(shown);
    return std::vector<int>{p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(shown) ? p[3] : 255};
  };
  EXPECT_EQ(at(6, 21), (std::vector<int>{51, 102, 153, 255})) << "inside the chevron";
  EXPECT_EQ(at(37, 22), (std::vector<int>{255, 0, 0, 255})) << "the dot";
  EXPECT_EQ(at(0, 0)[3], 0) << "a transparent corner";
  g_object_unref(shown);
  g_object_unref(info);
  g_object_unref(theme);
}

TEST_F(SniItemTest, RegistersAgainWhenTheWatcherRestarts) {
  watcher.reset();
  start_watcher();
  watcher.reset();
  start_watcher();
}

// A host whose set-up of our item failed drops it while we live: the item registers again.
// Only the watcher's own word counts; anyone else on the bus could send the same signal.
TEST_F(SniItemTest, AnItemTheWatcherDropsRegistersAgain) {
  const std::string name = item()->bus_name();
  watcher->drop_item(name, /*from_elsewhere=*/true);
  watcher->drop_item("org.kde.StatusNotifierItem-1-1");  // somebody else's item
  pump_until([] { return false; }, std::chrono::seconds(4));
  EXPECT_EQ(watcher->registrations().size(), 1u);

  watcher->drop_item(name);
  ASSERT_TRUE(watcher->wait_registration(2)) << "the dropped item did not register again";
  EXPECT_EQ(watcher->registrations(), (std::vector<std::string>{name, name}));
}

// A watcher that comes back while a drop's second registration waits gets one registration,
// not a second one from the old wait.
TEST_F(SniItemTest, AWatcherThatComesBackAfterADropGetsOneRegistration) {
  watcher->drop_item(item()->bus_name());
  pump_until([] { return false; }, std::chrono::seconds(1));  // the item hears of the drop
  watcher.reset();
  start_watcher();
  pump_until([] { return false; }, std::chrono::seconds(4));
  EXPECT_EQ(watcher->registrations().size(), 1u);
}

TEST_F(SniItemTest, SignedOutIconIsSquareWithTheRedDot) {
  ASSERT_TRUE(wait_signed_out_icon());
  auto pixmap = watcher->icon_pixmap();
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(pixmap->height, 44);
  ASSERT_EQ(pixmap->argb.size(), 44u * 44 * 4);
  EXPECT_EQ(pixmap->pixel(37, 22), (std::vector<std::uint8_t>{255, 239, 68, 68}));
  // Inside the chevron: the mark in the panel theme's grey, opaque.
  auto grey = theme_grey();
  EXPECT_EQ(pixmap->pixel(6, 21), (std::vector<std::uint8_t>{255, grey[0], grey[1], grey[2]}));
  EXPECT_EQ(pixmap->pixel(0, 0)[0], 0) << "the corner is transparent";
}

TEST_F(SniItemTest, TemplateIconIsTheMarkInTheThemesGreyAndFollowsTheTheme) {
  ASSERT_TRUE(wait_signed_out_icon());
  ASSERT_TRUE(item()->set_icon(tray::draw_icon_for(tray::normal_icon_key(false))));
  ASSERT_TRUE(item()->set_icon_as_template(true));
  auto pixmap = watcher->icon_pixmap();
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(pixmap->width, 30);
  EXPECT_EQ(pixmap->height, 44);
  const auto before = theme_grey();
  EXPECT_EQ(pixmap->pixel(6, 21), (std::vector<std::uint8_t>{255, before[0], before[1], before[2]}));

  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  const auto signals_before = watcher->item_signals().size();
  // Light to dark, or back: the other grey.
  g_object_set(settings, "gtk-application-prefer-dark-theme", !dark, nullptr);
  const bool switched = theme_grey() != before;
  if (switched) {
    EXPECT_TRUE(pump_until([&] {
      auto s = watcher->item_signals();
      return s.size() > signals_before && s.back() == "NewIcon";
    }));
    auto redrawn = watcher->icon_pixmap();
    ASSERT_TRUE(redrawn) << redrawn.error();
    const auto after = theme_grey();
    EXPECT_EQ(redrawn->pixel(6, 21), (std::vector<std::uint8_t>{255, after[0], after[1], after[2]}));
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  EXPECT_TRUE(switched) << "the theme did not change with the dark preference";

  // Back to what the loop drew, which it does not redraw by itself.
  tray::IconKey key{tray::IconState::signed_out,
                    current_theme() == Theme::light ? tray::IconTheme::light : tray::IconTheme::dark, false};
  tray::redraw_tray_icon(*item(), key);
  ASSERT_TRUE(wait_signed_out_icon());
}

// KDE's desktop says a change of its colour scheme to every program; a KDE host redraws the
// icon by name in the new colours only once the item says its icon is new.
TEST_F(SniItemTest, AChangeOfTheDesktopsColourSchemeTellsTheHostOfANewIcon) {
  ASSERT_TRUE(wait_signed_out_icon());
  GError* error = nullptr;
  GDBusConnection* desktop = own_session_connection(&error);
  ASSERT_NE(desktop, nullptr) << error->message;
  auto notify_change = [&](int change) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(desktop, nullptr, "/KGlobalSettings", "org.kde.KGlobalSettings",
                                              "notifyChange", g_variant_new("(ii)", change, 0), nullptr));
    ASSERT_TRUE(g_dbus_connection_flush_sync(desktop, nullptr, nullptr));
  };
  const auto before = watcher->item_signals().size();
  // A change of style first, which leaves the icon as it was, then one of the palette.
  notify_change(2);
  notify_change(0);
  EXPECT_TRUE(pump_until([&] {
    auto s = watcher->item_signals();
    return s.size() > before && s.back() == "NewIcon";
  }));
  auto seen = watcher->item_signals();
  EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(), "NewIcon"), 1);
  g_object_unref(desktop);
}

TEST_F(SniItemTest, LayoutIsTheSignedOutMenu) {
  const std::vector<std::tuple<bool, std::string, bool>> expected{
      {false, "Signed out", false},
      {false, "Your tracked time is safe.", false},
      {true, "", true},
      {false, "Sign in…", true},
      {true, "", true},
      {false, "Settings…", true},
      {false, "Quit Vesk", true},
  };
  std::vector<std::tuple<bool, std::string, bool>> got;
  auto read = [&] {
    auto layout = watcher->menu_layout();
    EXPECT_TRUE(layout) << layout.error();
    got.clear();
    if (layout)
      for (const MenuLayoutEntry& e : *layout) got.emplace_back(e.separator, e.label, e.enabled);
    return got == expected;
  };
  EXPECT_TRUE(pump_until(read, std::chrono::seconds(20)));
  EXPECT_EQ(got, expected);
}

TEST_F(SniItemTest, ActivateShowsThePanelUnderThePointAndAgainHidesIt) {
  hide_panel();
  clear_events();
  ASSERT_TRUE(watcher->activate(600, 4));
  ASSERT_TRUE(pump_until(panel_visible));
  auto rect = item()->rect();
  ASSERT_TRUE(rect && *rect);
  EXPECT_EQ((*rect)->position.x, 600);
  EXPECT_EQ((*rect)->size.width, 1);

  // Centred under the 1 x 1 point, 6 pixels below it.
  auto size = (*app)->window("main")->outer_size();
  ASSERT_TRUE(size);
  const int want_x = static_cast<int>(std::lround(600 + 0.5 - size->width / 2.0));
  EXPECT_TRUE(pump_until(
      [&] {
        int x = 0, y = 0;
        gtk_window_get_position(panel_gtk(), &x, &y);
        return std::abs(x - want_x) <= 1 && y == 4 + 1 + 6;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(pump_until([] { return events().find(R"(["navigate","main"])") != std::string::npos; }));

  // The fixture's card painted with its font, then the screen until the window system
  // shows the card's colour inside the panel.
  ASSERT_TRUE(test::wait_js(view(), vesk::test::kFixtureFontLoaded));
  test::call_js(view(), "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  int x = 0, y = 0;
  gtk_window_get_position(panel_gtk(), &x, &y);
  const fs::path shot = fs::path(VESK_SCREENSHOT_DIR) / "sni_panel_from_item.png";
  const std::string command = "import -window root '" + shot.string() + "'";
  const std::string probe = "convert '" + shot.string() + "' -format '%[hex:p{" + std::to_string(x + 40) + "," +
                            std::to_string(y + 60) + "}]' info:";
  std::string seen;
  EXPECT_TRUE(pump_until([&] {
    if (std::system(command.c_str()) != 0) return false;
    FILE* out = ::popen(probe.c_str(), "r");
    char buf[64] = {};
    seen = out && std::fgets(buf, sizeof buf, out) ? buf : "";
    if (out) ::pclose(out);
    return seen.starts_with("17191E");
  })) << "the panel shows "
      << seen;
  std::printf("screenshot: %s\n", shot.c_str());

  ASSERT_TRUE(watcher->activate(600, 4));
  EXPECT_TRUE(pump_until([] { return !panel_visible(); }));
}

// A host's Activate with arguments of another shape is no click: the bus refuses it, and the
// item answers the next right one.
TEST_F(SniItemTest, AnActivateOfAnotherShapeIsNoClick) {
  hide_panel();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  int answered = 0;
  for (GVariant* args : {g_variant_new("(s)", "600"), g_variant_new("()"), g_variant_new("(iii)", 1, 2, 3)})
    g_dbus_connection_call(
        bus, item()->bus_name().c_str(), kSniItemPath.data(), kSniItemInterface.data(), "Activate", args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply) g_variant_unref(reply);
          ++*static_cast<int*>(data);
        },
        &answered);
  ASSERT_TRUE(pump_until([&] { return answered == 3; }));
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(panel_visible());
  g_object_unref(bus);
  ASSERT_TRUE(watcher->activate(600, 4));
  EXPECT_TRUE(pump_until(panel_visible));
  hide_panel();
}

TEST_F(SniItemTest, SettingsItemShowsThePanelOnSettings) {
  hide_panel();
  clear_events();
  ASSERT_TRUE(watcher->click_menu_item("Settings…"));
  EXPECT_TRUE(pump_until(panel_visible));
  EXPECT_TRUE(pump_until([] { return events().find(R"(["navigate","settings"])") != std::string::npos; }));
  hide_panel();
}

// A host that says it shows the menu gets the choice acted on once it says the menu closed
// (GNOME Shell on Xorg gives the keyboard back to the window behind as its menu goes), or a
// moment later from a host that never says so.
TEST_F(SniItemTest, AChoiceInAShownMenuRunsOnceTheMenuHasClosed) {
  hide_panel();
  clear_events();
  ASSERT_TRUE(watcher->menu_shown_event("opened"));
  ASSERT_TRUE(watcher->click_menu_item("Settings…"));
  // Answered calls: the item has taken the click and holds it.
  ASSERT_TRUE(watcher->menu_layout());
  const auto a_while = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  pump_until([&] { return std::chrono::steady_clock::now() > a_while; });
  EXPECT_FALSE(panel_visible()) << "the choice ran while the menu showed";
  ASSERT_TRUE(watcher->menu_shown_event("closed"));
  EXPECT_TRUE(pump_until(panel_visible));
  EXPECT_TRUE(pump_until([] { return events().find(R"(["navigate","settings"])") != std::string::npos; }));
  hide_panel();

  clear_events();
  ASSERT_TRUE(watcher->menu_shown_event("opened"));
  ASSERT_TRUE(watcher->click_menu_item("Settings…"));
  EXPECT_TRUE(pump_until(panel_visible)) << "a menu that never closes holds the choice";
  hide_panel();
}

TEST_F(SniItemTest, DisabledItemsDoNothing) {
  hide_panel();
  clear_events();
  ASSERT_TRUE(watcher->click_menu_item("Signed out"));
  // A click that does something would have shown the panel by the time the next call is answered.
  ASSERT_TRUE(watcher->click_menu_item("Settings…"));
  ASSERT_TRUE(pump_until([] { return events().find("settings") != std::string::npos; }));
  EXPECT_EQ(events(), R"([["navigate","settings"]])");
  hide_panel();
}

// The open question's dialog among the toplevels, or nullptr.
GtkWidget* open_question() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

int open_questions() {
  int count = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) ++count;
  g_list_free(all);
  return count;
}

std::vector<std::string> button_labels(GtkWidget* dialog) {
  std::vector<std::string> labels;
  // The buttons' own box, in the order they were added.
  GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1);
  if (!keep) return labels;
  GtkWidget* area = gtk_widget_get_parent(keep);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_BUTTON(l->data)) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(l->data)));
  g_list_free(children);
  return labels;
}

TEST_F(SniItemTest, QuitQuestionDefaultsToKeepingVeskOpen) {
  struct Seen {
    std::string message, informative, default_label;
    std::vector<std::string> buttons;
    bool above = false;
    bool pressed = false;
    int waited = 0;
  } seen;
  // Looked at from inside the dialog's own loop, then answered with Return.
  guint source = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        GtkWidget* dialog = open_question();
        // The key goes to the focused window: wait for the dialog to have the focus, a while.
        if (!dialog || !gtk_widget_get_mapped(dialog)) return G_SOURCE_CONTINUE;
        if (!gtk_window_is_active(GTK_WINDOW(dialog)) && ++s->waited < 250) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
        s->message = text ? text : "";
        s->informative = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
        s->buttons = button_labels(dialog);
        if (GtkWidget* d = gtk_window_get_default_widget(GTK_WINDOW(dialog)))
          s->default_label = gtk_button_get_label(GTK_BUTTON(d));
        GdkWindow* gdk = gtk_widget_get_window(dialog);
        s->above = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE);
        // The member's Return key, through the X server.
        s->pressed = g_spawn_command_line_async("xdotool key --clearmodifiers Return", nullptr);
        return G_SOURCE_REMOVE;
      },
      &seen);
  // A key that never arrives must not hang the suite: the dialog is closed as "Quit".
  static guint fallback = 0;
  fallback = g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        fallback = 0;
        if (GtkWidget* dialog = open_question()) gtk_dialog_response(GTK_DIALOG(dialog), 2);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto answer = (*app)->confirm(Confirmation{"Quit Vesk?", std::string(tray::kQuitAppsText), "Keep Vesk open", "Quit"});
  if (fallback) g_source_remove(fallback);
  (void)source;
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer) << "Return keeps Vesk open";
  EXPECT_TRUE(seen.pressed);
  EXPECT_EQ(seen.message, "Quit Vesk?");
  EXPECT_EQ(seen.informative, tray::kQuitAppsText);
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Keep Vesk open", "Quit"}));
  EXPECT_EQ(seen.default_label, "Keep Vesk open");
  EXPECT_TRUE(seen.above) << "the question is kept above other windows";
}

TEST_F(SniItemTest, QuitButtonAnswersYes) {
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        GtkWidget* dialog = open_question();
        if (!dialog) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), 2);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto answer = (*app)->confirm(Confirmation{"Quit Vesk?", "", "Keep Vesk open", "Quit"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
}

TEST_F(SniItemTest, OneQuitQuestionAtATime) {
  struct Seen {
    int most = 0;
    int rounds = 0;
  } seen;
  // While the question is up, more quit requests come in through the main loop.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        if (!open_question()) return G_SOURCE_CONTINUE;
        if (s->rounds++ < 5) {
          tray::confirm_quit(**app, tray::kQuitAppsText);
          s->most = std::max(s->most, open_questions());
          return G_SOURCE_CONTINUE;
        }
        gtk_dialog_response(GTK_DIALOG(open_question()), 1);
        return G_SOURCE_REMOVE;
      },
      &seen);
  tray::confirm_quit(**app, tray::kQuitAppsText);
  EXPECT_EQ(seen.rounds, 6);
  EXPECT_EQ(seen.most, 1);
  EXPECT_EQ(open_questions(), 0);
  // The next request asks again.
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        if (!open_question()) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(open_question()), 1);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  tray::confirm_quit(**app, tray::kQuitAppsText);
  EXPECT_EQ(open_questions(), 0);
}

}  // namespace
