// Input a member would give, injected through Mutter's remote desktop (open to every client
// of the session bus), never through the X server:
//   vesk_mutter_input key CODE...     presses the evdev keys CODE in order and releases them
//                                     in reverse, as a combination is typed;
//   vesk_mutter_input click N SCRIPT  clicks the left button N times at the point SCRIPT
//                                     answers ("x,y" in the shell's coordinates, evaluated by
//                                     the shell's Eval, so the shell must run in unsafe mode).
// The point is looked up while the session runs: the shell shows its "Stop Screen Sharing"
// button then, and the top bar's icons move aside for it. Exits 0 once the shell has handled
// the input (under Wayland; under Xorg once Mutter took it); 1 when Mutter refused it, the
// shell never handled it or SCRIPT found no point.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr guint32 kLeftButton = 0x110;  // evdev's BTN_LEFT

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               const GVariantType* reply_type, const char* service = kService) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, args, reply_type,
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

// The point the script answers, read until two reads 300 ms apart agree (the top bar may
// still be moving its icons).
std::optional<std::pair<double, double>> point_of(GDBusConnection* bus, const char* script) {
  bool have_last = false;
  double last_x = 0, last_y = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    g_usleep(300 * 1000);
    GVariant* reply = call(bus, "/org/gnome/Shell", "org.gnome.Shell", "Eval", g_variant_new("(s)", script),
                           G_VARIANT_TYPE("(bs)"), "org.gnome.Shell");
    if (!reply) return std::nullopt;
    gboolean ok = FALSE;
    const gchar* text = nullptr;
    g_variant_get(reply, "(b&s)", &ok, &text);
    // Eval hands back the script's value as JSON: a string comes quoted.
    double x = 0, y = 0;
    const bool read =
        ok && (std::sscanf(text, "\"%lf,%lf\"", &x, &y) == 2 || std::sscanf(text, "%lf,%lf", &x, &y) == 2);
    if (!read) std::fprintf(stderr, "vesk_mutter_input: the script answered %s\n", text);
    g_variant_unref(reply);
    if (read && have_last && x == last_x && y == last_y) return std::pair{x, y};
    have_last = read;
    last_x = x;
    last_y = y;
  }
  return std::nullopt;
}

// Whether the shell has handled input since `since` (g_get_monotonic_time): its idle time is
// shorter than the time gone since then. Under load the shell may take its time.
bool shell_took_input_since(GDBusConnection* bus, gint64 since) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    GVariant* reply = call(bus, "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                           g_variant_new("(s)", "global.backend.get_core_idle_monitor().get_idletime()"),
                           G_VARIANT_TYPE("(bs)"), "org.gnome.Shell");
    if (!reply) return false;
    gboolean ok = FALSE;
    const gchar* text = nullptr;
    g_variant_get(reply, "(b&s)", &ok, &text);
    const double idle_ms = ok ? std::strtod(text, nullptr) : -1;
    g_variant_unref(reply);
    if (!ok) return false;
    if (idle_ms <= double(g_get_monotonic_time() - since) / 1000) return true;
    g_usleep(100 * 1000);
  }
  std::fprintf(stderr, "vesk_mutter_input: the shell never took the input\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keys = argc >= 3 && std::strcmp(argv[1], "key") == 0;
  const bool click = argc == 4 && std::strcmp(argv[1], "click") == 0;
  if (!keys && !click) {
    std::fprintf(stderr, "usage: vesk_mutter_input key CODE... | click N SCRIPT\n");
    return 2;
  }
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
  auto send = [&](const char* method, GVariant* args) {
    return done(call(bus, session.c_str(), kSessionInterface, method, args, nullptr));
  };
  bool ok = send("Start", nullptr);
  gint64 last_sent = 0;
  if (ok && keys) {
    std::vector<guint32> codes;
    for (int i = 2; i < argc; ++i) codes.push_back(static_cast<guint32>(std::strtoul(argv[i], nullptr, 10)));
    for (auto i = codes.begin(); ok && i != codes.end(); ++i)
      ok = send("NotifyKeyboardKeycode", g_variant_new("(ub)", *i, TRUE));
    for (auto i = codes.rbegin(); ok && i != codes.rend(); ++i) {
      last_sent = g_get_monotonic_time();
      ok = send("NotifyKeyboardKeycode", g_variant_new("(ub)", *i, FALSE));
    }
  }
  if (ok && click) {
    const long count = std::strtol(argv[2], nullptr, 10);
    const auto point = point_of(bus, argv[3]);
    ok = point.has_value();
    // Relative motion only (absolute motion needs a screen-cast stream): into the bottom right
    // corner, where the pointer stops and nothing reacts to it (at the top it would open
    // another menu of the bar or the overview), then on by the difference to the point.
    if (ok) ok = send("NotifyPointerMotionRelative", g_variant_new("(dd)", 100000.0, 100000.0));
    const auto corner =
        ok ? point_of(bus, "(() => { const [x, y] = global.get_pointer(); return `${x},${y}`; })()") : std::nullopt;
    ok = ok && corner.has_value();
    if (ok)
      ok = send("NotifyPointerMotionRelative",
                g_variant_new("(dd)", point->first - corner->first, point->second - corner->second));
    for (long i = 0; ok && i < count; ++i) {
      ok = send("NotifyPointerButton", g_variant_new("(ib)", kLeftButton, TRUE));
      last_sent = g_get_monotonic_time();
      ok = ok && send("NotifyPointerButton", g_variant_new("(ib)", kLeftButton, FALSE));
      g_usleep(60 * 1000);
    }
  }
  // The session's device goes with it: the shell handles what it queued first (an event it
  // handled, then a little time for any queued behind it). Under Xorg the events go to the X
  // server at once, and the shell's idle monitor never hears of keys another client grabbed.
  const char* session_type = std::getenv("XDG_SESSION_TYPE");
  if (ok && !(session_type && std::strcmp(session_type, "x11") == 0)) ok = shell_took_input_since(bus, last_sent);
  g_usleep(200 * 1000);
  send("Stop", nullptr);
  g_object_unref(bus);
  return ok ? 0 : 1;
}
