// Input a member would give, injected through Mutter's remote desktop (open to every client
// of the session bus), never through the X server: `vesk_mutter_input key CODE...` presses
// the evdev keys CODE in order and releases them in reverse, as a combination is typed.
// Exits 0 once Mutter has taken the input.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path, interface, method, args, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "vesk_mutter_input: %s: %s\n", method, error->message);
    g_clear_error(&error);
  }
  return reply;
}

bool done(GVariant* reply) {
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "key") != 0) {
    std::fprintf(stderr, "usage: vesk_mutter_input key CODE...\n");
    return 2;
  }
  std::vector<guint32> codes;
  for (int i = 2; i < argc; ++i) codes.push_back(static_cast<guint32>(std::strtoul(argv[i], nullptr, 10)));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "vesk_mutter_input: %s\n", error->message);
    g_clear_error(&error);
    return 1;
  }
  GVariant* created =
      call(bus, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr, G_VARIANT_TYPE("(o)"));
  if (!created) return 1;
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);
  auto key = [&](guint32 code, gboolean pressed) {
    return done(call(bus, session.c_str(), kSessionInterface, "NotifyKeyboardKeycode",
                     g_variant_new("(ub)", code, pressed), nullptr));
  };
  bool ok = done(call(bus, session.c_str(), kSessionInterface, "Start", nullptr, nullptr));
  for (auto i = codes.begin(); ok && i != codes.end(); ++i) ok = key(*i, TRUE);
  for (auto i = codes.rbegin(); ok && i != codes.rend(); ++i) ok = key(*i, FALSE);
  // The session's device goes with it: let the events it queued reach the idle monitor first.
  g_usleep(200 * 1000);
  done(call(bus, session.c_str(), kSessionInterface, "Stop", nullptr, nullptr));
  g_object_unref(bus);
  return ok ? 0 : 1;
}
