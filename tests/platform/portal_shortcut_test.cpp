// The panel's shortcut from the desktop's GlobalShortcuts portal, against a stand-in portal
// on the test's own bus: what the agent does with answers and signals of every shape, with a
// session the portal closes, with a portal that ends, and with one that fails.
#include "linux/shortcut/portal_shortcut.h"
#include "platform/global_shortcut.h"
#include "support/bus_client.h"
#include "support/log_capture.h"
#include "support/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform::linux_impl {
namespace {

using namespace std::chrono_literals;
using test::iterate_until;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)xml";

// The portal's side of the talk: CreateSession answers with a request whose Response gives
// a session that lists our shortcut as bound, or what `response` makes of it.
class StandInPortal {
 public:
  // The Response's body for the session path; nullptr: refuse CreateSession with an error.
  using Answer = std::function<GVariant*(const std::string& session)>;

  explicit StandInPortal(Answer answer = good_answer) : answer_(std::move(answer)) {
    bus_ = test::connect_to_session_bus();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(bus_, kPortalPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owned_ = test::own_name(bus_, kPortalName);
  }
  ~StandInPortal() { end(); }

  // The portal ends: its connection and name go.
  void end() {
    if (!bus_) return;
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  static GVariant* good_answer(const std::string& session) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", kPanelShortcutId, g_variant_new("a{sv}", nullptr));
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&shortcuts));
    return g_variant_new("(ua{sv})", 0u, &results);
  }

  void signal(const char* path, const char* interface, const char* name, GVariant* body) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, name, body, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  void activated(GVariant* body) { signal(kPortalPath, kShortcuts, "Activated", body); }
  void press() { activated(g_variant_new("(osta{sv})", session_.c_str(), kPanelShortcutId, guint64{1}, nullptr)); }
  void close_session() {
    signal(session_.c_str(), "org.freedesktop.portal.Session", "Closed", g_variant_new("(a{sv})", nullptr));
  }

  bool owned() const { return owned_; }
  int sessions_made() const { return sessions_made_; }
  const std::string& session() const { return session_; }

 private:
  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    if (g_strcmp0(method, "CreateSession") != 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
      return;
    }
    GVariant* options = g_variant_get_child_value(params, 0);
    const gchar* handle_token = "t";
    const gchar* session_token = "s";
    g_variant_lookup(options, "handle_token", "&s", &handle_token);
    g_variant_lookup(options, "session_handle_token", "&s", &session_token);
    std::string caller = sender + 1;
    for (char& c : caller)
      if (c == '.') c = '_';
    const std::string request = std::string(kPortalPath) + "/request/" + caller + "/" + handle_token;
    const std::string session = std::string(kPortalPath) + "/session/" + caller + "/" + session_token;
    g_variant_unref(options);
    GVariant* body = self->answer_(session);
    if (!body) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "no back end");
      return;
    }
    ++self->sessions_made_;
    self->session_ = session;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(bus, nullptr, request.c_str(), "org.freedesktop.portal.Request", "Response", body,
                                  nullptr);
  }

  Answer answer_;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  int sessions_made_ = 0;
  std::string session_;
};

// The X grab in the portal's place, recorded.
class RecordingGrab final : public GlobalShortcut {
 public:
  std::expected<void, std::string> register_shortcut(std::string_view shortcut,
                                                     std::function<void()> on_press) override {
    grabbed.emplace_back(shortcut);
    press = std::move(on_press);
    return {};
  }
  std::vector<std::string> grabbed;
  std::function<void()> press;
};

class PortalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateSessionBus::ensure());
    // A GLib-CRITICAL is a reader's fault here, and fails the test.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  }

  std::shared_ptr<PortalShortcut> registered(std::shared_ptr<GlobalShortcut> grab = nullptr) {
    auto shortcut = std::make_shared<PortalShortcut>(std::move(grab), 100);
    EXPECT_TRUE(shortcut->register_shortcut(kPanelShortcut, [this] { ++presses_; }));
    return shortcut;
  }

  int presses_ = 0;
  test::LogCapture log_;
};

TEST_F(PortalShortcutTest, SignalsOfAnotherShapeNeitherEndTheAgentNorPress) {
  StandInPortal portal;
  ASSERT_TRUE(portal.owned());
  auto shortcut = registered();
  ASSERT_TRUE(iterate_until([&] { return !shortcut->session_handle().empty(); })) << "no session";
  EXPECT_EQ(shortcut->session_handle(), portal.session());

  const std::string session = portal.session();
  for (GVariant* body : {
           g_variant_new("(s)", "panel"),
           g_variant_new("()"),
           g_variant_new("(ss)", session.c_str(), "panel"),
           g_variant_new("(os)", session.c_str(), "panel"),
           g_variant_new("(sst)", session.c_str(), "panel", guint64{1}),
           g_variant_new("(ostas)", session.c_str(), "panel", guint64{1}, nullptr),
           // The right shape, for another session or another shortcut.
           g_variant_new("(osta{sv})", "/org/freedesktop/portal/desktop/session/x/y", "panel", guint64{1}, nullptr),
           g_variant_new("(osta{sv})", session.c_str(), "other", guint64{1}, nullptr),
       })
    portal.activated(body);
  portal.press();
  ASSERT_TRUE(iterate_until([&] { return presses_ > 0; }));
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(presses_, 1);
}

// The request's Response of another shape is a failure the log tells, not a crash.
TEST_F(PortalShortcutTest, AnswersOfAnotherShapeAreAFailure) {
  struct Case {
    std::function<GVariant*()> body;
    const char* logged;
  };
  for (const auto& c : std::vector<Case>{
           {[] { return g_variant_new("(u)", 0u); }, "the desktop's shortcut portal answered with \"(u)\""},
           {[] { return g_variant_new("()"); }, "the desktop's shortcut portal answered with \"()\""},
           {[] { return g_variant_new("(sa{sv})", "0", nullptr); },
            "the desktop's shortcut portal answered with \"(sa{sv})\""},
           // The session's handle of another type.
           {[] { return g_variant_new_parsed("(uint32 0, {'session_handle': <uint32 7>})"); },
            "the desktop's shortcut portal gave no session"},
           {[] { return g_variant_new_parsed("(uint32 0, {'session_handle': <'not a path'>})"); },
            "the desktop's shortcut portal gave no session"},
       }) {
    StandInPortal portal([&](const std::string&) { return c.body(); });
    ASSERT_TRUE(portal.owned());
    log_.clear();
    auto shortcut = registered();
    const std::string line = std::string("panel shortcut Alt+Super+R not registered: ") + c.logged;
    EXPECT_TRUE(iterate_until([&] { return log_.logged(line); })) << line;
    EXPECT_TRUE(shortcut->session_handle().empty());
    shortcut.reset();
    portal.end();
  }
}

// A session the portal closes, and one that goes with the portal, is made again; presses
// then come from the new one.
TEST_F(PortalShortcutTest, ASessionThePortalClosesIsMadeAgain) {
  auto portal = std::make_unique<StandInPortal>();
  ASSERT_TRUE(portal->owned());
  auto shortcut = registered();
  ASSERT_TRUE(iterate_until([&] { return portal->sessions_made() == 1 && !shortcut->session_handle().empty(); }));

  portal->close_session();
  ASSERT_TRUE(iterate_until([&] { return portal->sessions_made() == 2; })) << "no new session";
  ASSERT_TRUE(iterate_until([&] { return !shortcut->session_handle().empty(); }));
  portal->press();
  ASSERT_TRUE(iterate_until([&] { return presses_ == 1; }));

  // The portal ends and another takes its name.
  portal->end();
  portal = std::make_unique<StandInPortal>();
  ASSERT_TRUE(portal->owned());
  ASSERT_TRUE(iterate_until([&] { return portal->sessions_made() == 1; })) << "no session with the new portal";
  ASSERT_TRUE(iterate_until([&] { return shortcut->session_handle() == portal->session(); }));
  portal->press();
  ASSERT_TRUE(iterate_until([&] { return presses_ == 2; }));
  EXPECT_TRUE(log_.starting_with("panel shortcut").empty()) << log_.starting_with("panel shortcut").front();
}

// A portal that fails leaves the shortcut to the X grab; one the member declined does not.
TEST_F(PortalShortcutTest, AFailingPortalLeavesTheShortcutToTheXGrab) {
  {
    StandInPortal portal([](const std::string&) -> GVariant* { return nullptr; });
    ASSERT_TRUE(portal.owned());
    auto grab = std::make_shared<RecordingGrab>();
    auto shortcut = registered(grab);
    ASSERT_TRUE(iterate_until([&] { return !grab->grabbed.empty(); })) << "no X grab";
    EXPECT_EQ(grab->grabbed, std::vector<std::string>{std::string(kPanelShortcut)});
    grab->press();
    EXPECT_EQ(presses_, 1);
    EXPECT_TRUE(log_.logged("panel shortcut Alt+Super+R: an X grab stands in, for X windows only"));
  }
  {
    StandInPortal portal([](const std::string&) { return g_variant_new("(ua{sv})", 1u, nullptr); });
    ASSERT_TRUE(portal.owned());
    auto grab = std::make_shared<RecordingGrab>();
    auto shortcut = registered(grab);
    ASSERT_TRUE(iterate_until(
        [&] { return log_.logged("panel shortcut Alt+Super+R not registered: the member declined the shortcut"); }));
    iterate_until([] { return false; }, 300ms);
    EXPECT_TRUE(grab->grabbed.empty());
  }
}

}  // namespace
}  // namespace vesk::platform::linux_impl
