#include "webui/window_icon.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace vesk::webui {

namespace {

constexpr int kSize = 32;

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void chevron(cairo_t* cr, double tip_x, double tip_y, double arm_x, double half_height, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, arm_x, tip_y - half_height);
  cairo_line_to(cr, tip_x, tip_y);
  cairo_line_to(cr, arm_x, tip_y + half_height);
  cairo_stroke(cr);
}

}  // namespace

WindowIcon default_window_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.09, 0.10, 0.12);
  rounded_square(cr, 1, 1, 30, 7);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.78, 0.94, 0.25);
  chevron(cr, 8, 16, 17, 8, 3.5);
  cairo_set_source_rgb(cr, 0.98, 0.95, 0.86);
  chevron(cr, 23, 16, 17, 4.5, 2.5);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t argb;
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      std::uint8_t a = argb >> 24;
      auto straight = [a](std::uint32_t c) -> std::uint8_t {
        return a ? static_cast<std::uint8_t>((c * 255 + a / 2) / a) : 0;
      };
      std::uint8_t* out = icon.rgba.data() + (y * kSize + x) * 4;
      out[0] = straight((argb >> 16) & 0xff);
      out[1] = straight((argb >> 8) & 0xff);
      out[2] = straight(argb & 0xff);
      out[3] = a;
    }
  }
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace vesk::webui
