#include "support/kwin_screenshot.h"

#include <cairo.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdint>
#include <string>
#include <thread>

namespace vesk::test {

namespace {

// QImage's formats that KWin sends.
constexpr guint32 kQImageRgb32 = 4;
constexpr guint32 kQImageArgb32 = 5;
constexpr guint32 kQImageArgb32Premultiplied = 6;

guint32 dict_u32(GVariant* dict, const char* key) {
  guint32 value = 0;
  g_variant_lookup(dict, key, "u", &value);
  return value;
}

}  // namespace

std::expected<void, std::string> kwin_capture_workspace(const std::filesystem::path& png) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("session bus: " + text);
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    g_object_unref(bus);
    return std::unexpected(std::string("pipe failed"));
  }
  // KWin writes the pixels while, or after, it answers: drain the pipe meanwhile.
  std::string pixels;
  std::thread reader([&pixels, fd = p[0]] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) pixels.append(buf, static_cast<std::size_t>(n));
    close(fd);
  });
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&p[1], 1);  // owns the write end now
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 30000, fds, nullptr,
      nullptr, &error);
  g_object_unref(fds);
  reader.join();
  g_object_unref(bus);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("CaptureWorkspace: " + text);
  }
  GVariant* dict = g_variant_get_child_value(reply, 0);
  const guint32 width = dict_u32(dict, "width"), height = dict_u32(dict, "height");
  const guint32 stride = dict_u32(dict, "stride"), format = dict_u32(dict, "format");
  g_variant_unref(dict);
  g_variant_unref(reply);
  if (width == 0 || height == 0 || pixels.size() < static_cast<std::size_t>(stride) * height)
    return std::unexpected("CaptureWorkspace: " + std::to_string(pixels.size()) + " bytes for " +
                           std::to_string(width) + "x" + std::to_string(height));
  cairo_format_t cairo_format;
  if (format == kQImageRgb32)
    cairo_format = CAIRO_FORMAT_RGB24;
  else if (format == kQImageArgb32 || format == kQImageArgb32Premultiplied)
    cairo_format = CAIRO_FORMAT_ARGB32;  // the workspace is opaque: both read the same
  else
    return std::unexpected("CaptureWorkspace: image format " + std::to_string(format));
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), cairo_format,
                                          static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride));
  const cairo_status_t written = cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string("png: ") + cairo_status_to_string(written));
  return {};
}

}  // namespace vesk::test
