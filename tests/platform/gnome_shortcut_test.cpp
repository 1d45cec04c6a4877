// The panel's shortcut from our GNOME Shell extension: the key it binds is the agent's, and
// a press counts only from the shell's own connection.
#include "linux/shortcut/gnome_shortcut.h"
#include "linux/capture/gnome_extension_focus.h"
#include "linux/shortcut/x11_shortcut.h"
#include "platform/global_shortcut.h"
#include "support/bus_client.h"
#include "support/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace vesk::platform::linux_impl {
namespace {

using namespace std::chrono_literals;

using test::iterate_until;

GDBusConnection* connect() { return test::connect_to_session_bus(); }

void press_from(GDBusConnection* sender) {
  g_dbus_connection_emit_signal(sender, nullptr, linux_impl::kShellExtensionPath, linux_impl::kShellExtensionInterface,
                                kPanelShortcutSignal, nullptr, nullptr);
  g_dbus_connection_flush_sync(sender, nullptr, nullptr);
}

TEST(GnomeShortcut, TheExtensionBindsTheAgentsKey) {
  const auto accelerator = shortcut_accelerator(kPanelShortcut);
  ASSERT_TRUE(accelerator);
  EXPECT_EQ(*accelerator, kShellPanelAccelerator);
  // The compiled settings each form of the bundle carries.
  for (const char* form : {"legacy", "modules"}) {
    const std::string dir = std::string(VESK_GNOME_EXTENSION_DIR) + "/" + form + "/schemas";
    GError* error = nullptr;
    GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, TRUE, &error);
    ASSERT_NE(source, nullptr) << dir << ": " << (error ? error->message : "");
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "ai.vesk.desktop.shell", FALSE);
    ASSERT_NE(schema, nullptr) << form;
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "panel-shortcut");
    GVariant* value = g_settings_schema_key_get_default_value(key);
    gsize count = 0;
    const gchar** keys = g_variant_get_strv(value, &count);
    ASSERT_EQ(count, 1u) << form;
    EXPECT_EQ(keys[0], kShellPanelAccelerator) << form;
    g_free(keys);
    g_variant_unref(value);
    g_settings_schema_key_unref(key);
    g_settings_schema_unref(schema);
    g_settings_schema_source_unref(source);
  }
}

TEST(GnomeShortcut, APressCountsOnlyFromTheShell) {
  ASSERT_TRUE(test::PrivateSessionBus::ensure());
  GDBusConnection* shell = connect();
  GDBusConnection* other = connect();
  ASSERT_TRUE(shell && other);
  GVariant* owned =
      g_dbus_connection_call_sync(shell, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", linux_impl::kGnomeShellName, 0u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  int presses = 0;
  GnomeShortcut shortcut(nullptr);
  ASSERT_TRUE(shortcut.register_shortcut(kPanelShortcut, [&] { ++presses; }));
  // The agent subscribes once it has seen the shell's owner.
  ASSERT_TRUE(iterate_until([&] {
    press_from(shell);
    return iterate_until([&] { return presses > 0; }, 100ms);
  }));

  // Another client sends the same signal first: only the shell's own counts.
  presses = 0;
  press_from(other);
  press_from(shell);
  ASSERT_TRUE(iterate_until([&] { return presses > 0; }));
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(presses, 1);

  // The extension's signal has no arguments: one of another shape, even from the shell, is
  // not its press.
  presses = 0;
  for (GVariant* body : {g_variant_new("(s)", "x"), g_variant_new("(b)", TRUE)})
    g_dbus_connection_emit_signal(shell, nullptr, linux_impl::kShellExtensionPath, linux_impl::kShellExtensionInterface,
                                  kPanelShortcutSignal, body, nullptr);
  press_from(shell);
  ASSERT_TRUE(iterate_until([&] { return presses > 0; }));
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(presses, 1);

  // The shell gone, its old name speaks for it no more.
  g_dbus_connection_close_sync(shell, nullptr, nullptr);
  g_object_unref(shell);
  presses = 0;
  press_from(other);
  iterate_until([] { return false; }, 300ms);
  EXPECT_EQ(presses, 0);
  g_object_unref(other);
}

TEST(GnomeShortcut, OnlyTheKeyTheExtensionBinds) {
  ASSERT_TRUE(test::PrivateSessionBus::ensure());
  GnomeShortcut shortcut(nullptr);
  EXPECT_FALSE(shortcut.register_shortcut("Ctrl+Shift+F5", [] {}));
  EXPECT_FALSE(shortcut.register_shortcut("Hyper+R", [] {}));
}

}  // namespace
}  // namespace vesk::platform::linux_impl
