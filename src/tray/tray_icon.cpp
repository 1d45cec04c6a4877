#include "tray/tray_icon.h"

#include "base/log.h"
#include "shell/panel.h"
#include "tray/status_texts.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>

namespace vesk::tray {

namespace {

bool normal_state(const engine::EngineView& v) {
  return v.running && v.consentOk == true && !v.updateRequired && !v.reclaimMinutes;
}

bool is_any(const engine::EngineView& v, std::initializer_list<std::string_view> reasons) {
  if (!v.pauseReason) return false;
  for (auto r : reasons)
    if (*v.pauseReason == r) return true;
  return false;
}

// The paths are fixed: one that cannot be built is a program error.
[[noreturn]] void path_failed(const char* name) {
  log_line(name);
  std::abort();
}

void check_path(cairo_t* cr, const char* name) {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) path_failed(name);
}

// A conic segment from the current point, as the one cubic curve that matches it at both
// ends: control points at 4w / (3(1 + w)) of the way to the conic's control point.
void conic_to(cairo_t* cr, double cx, double cy, double x, double y, double w) {
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  const double k = 4.0 * w / (3.0 * (1.0 + w));
  cairo_curve_to(cr, x0 + k * (cx - x0), y0 + k * (cy - y0), x + k * (cx - x), y + k * (cy - y), x, y);
}

void cream_path(cairo_t* cr) {
  cairo_new_path(cr);
  cairo_move_to(cr, 48.6, 41.6);
  cairo_line_to(cr, 40.49, 49.71);
  cairo_line_to(cr, 32.7, 41.92);
  cairo_line_to(cr, 40.49, 34.13);
  cairo_line_to(cr, 32.7, 26.34);
  cairo_line_to(cr, 40.49, 18.55);
  cairo_line_to(cr, 48.6, 26.66);
  cairo_curve_to(cr, 52.72, 30.78, 52.72, 37.47, 48.6, 41.59);
  cairo_close_path(cr);
  check_path(cr, "cream path");
}

void chevron_path(cairo_t* cr) {
  cairo_new_path(cr);
  cairo_move_to(cr, 25.68, 64.18);
  cairo_line_to(cr, 3.09, 41.59);
  cairo_curve_to(cr, -1.03, 37.47, -1.03, 30.78, 3.09, 26.66);
  cairo_line_to(cr, 25.68, 4.08);
  cairo_curve_to(cr, 31.12, -1.36, 39.94, -1.36, 45.38, 4.08);
  cairo_line_to(cr, 15.33, 34.13);
  cairo_line_to(cr, 45.38, 64.18);
  cairo_curve_to(cr, 39.94, 69.62, 31.12, 69.62, 25.68, 64.18);
  cairo_close_path(cr);
  check_path(cr, "chevron path");
}

void dot_path(cairo_t* cr) {
  constexpr double w = 0.70710677;
  cairo_new_path(cr);
  cairo_move_to(cr, 42, 22);
  conic_to(cr, 42, 27, 37, 27, w);
  conic_to(cr, 32, 27, 32, 22, w);
  conic_to(cr, 32, 17, 37, 17, w);
  conic_to(cr, 42, 17, 42, 22, w);
  cairo_close_path(cr);
  check_path(cr, "dot path");
}

void set_colour(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

}  // namespace

IconKey normal_icon_key(bool awaiting_start) { return IconKey{IconState::normal, IconTheme::template_, awaiting_start}; }

IconKey compute_icon_key(const engine::EngineView& v, platform::App& app) {
  if (normal_state(v)) return normal_icon_key(v.awaitingStart);
  IconKey key;
  key.state = v.running ? IconState::attention : IconState::signed_out;
  key.theme = IconTheme::dark;
  if (auto panel = shell::main_window(app))
    if (auto theme = panel->theme(); theme && *theme == platform::Theme::light) key.theme = IconTheme::light;
  key.dimmed = v.running && v.awaitingStart;
  return key;
}

platform::Raster draw_tray_icon(IconState state, std::optional<Rgb> mark, bool dimmed) {
  const int width = state == IconState::normal ? 30 : 44;
  const int height = 44;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  set_colour(cr, mark.value_or(Rgb{0, 0, 0}), dimmed ? kDimmedAlpha : 1.0);
  cairo_save(cr);
  cairo_translate(cr, 2.881629, 6);
  cairo_scale(cr, 0.46879578, 0.46879578);
  cream_path(cr);
  cairo_fill(cr);
  chevron_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);

  if (state != IconState::normal) {
    set_colour(cr, state == IconState::attention ? kDotAttention : kDotSignedOut, 1.0);
    dot_path(cr);
    cairo_fill(cr);
  }
  cairo_surface_flush(surface);

  // Cairo keeps premultiplied ARGB in native 32-bit words; the raster is R, G, B, A bytes.
  platform::Raster out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      o[0] = (px >> 16) & 0xff;
      o[1] = (px >> 8) & 0xff;
      o[2] = px & 0xff;
      o[3] = (px >> 24) & 0xff;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

platform::Raster draw_icon_for(const IconKey& key) {
  if (key.state == IconState::normal) return draw_tray_icon(key.state, std::nullopt, key.dimmed);
  return draw_tray_icon(key.state, key.theme == IconTheme::light ? kMarkLight : kMarkDark, key.dimmed);
}

void apply_tray_icon(platform::TrayItem& tray, const IconKey& key, const platform::Raster& icon) {
  // The template flag goes on after a template image and off before a coloured one, so
  // the item never tints a coloured image or shows a template image untinted.
  if (key.state == IconState::normal) {
    (void)tray.set_icon(icon);
    (void)tray.set_icon_as_template(true);
    return;
  }
  (void)tray.set_icon_as_template(false);
  (void)tray.set_icon(icon);
}

void redraw_tray_icon(platform::TrayItem& tray, const IconKey& key) { apply_tray_icon(tray, key, draw_icon_for(key)); }

std::optional<std::string> compute_tray_title(const engine::EngineView& v, const engine::AppSettings& settings) {
  if (settings.hideMenuBarTime || !v.running || v.consentOk != true || v.updateRequired) return std::nullopt;
  if (v.breakActive) {
    std::int64_t secs = v.breakStartedAtMs ? saturating_diff(v.nowMs, *v.breakStartedAtMs) / 1000 : 0;
    return format_hours_minutes(secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  }
  if (v.isOnAutoStopped || v.dayEndedToday || v.awaitingStart ||
      is_any(v, {"outside_shift", "manual_not_started", "awaiting_start", "team_paused", "other_app_counts"}))
    return std::nullopt;
  return format_hours_minutes(live_counted_seconds(v));
}

}  // namespace vesk::tray
