#include "tray/tray_icon.h"

#include "base/log.h"
#include "shell/panel.h"
#include "tray/status_texts.h"

#include <cairo.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>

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

// The mark's two paths in path units, shared by the drawn raster and the symbolic icons.
struct Segment {
  char op;  // 'M' move to, 'L' line to, 'C' cubic curve to, 'Z' close
  double p[6];
};

constexpr Segment kCreamPath[] = {
    {'M', {48.6, 41.6}},
    {'L', {40.49, 49.71}},
    {'L', {32.7, 41.92}},
    {'L', {40.49, 34.13}},
    {'L', {32.7, 26.34}},
    {'L', {40.49, 18.55}},
    {'L', {48.6, 26.66}},
    {'C', {52.72, 30.78, 52.72, 37.47, 48.6, 41.59}},
    {'Z', {}},
};

constexpr Segment kChevronPath[] = {
    {'M', {25.68, 64.18}},
    {'L', {3.09, 41.59}},
    {'C', {-1.03, 37.47, -1.03, 30.78, 3.09, 26.66}},
    {'L', {25.68, 4.08}},
    {'C', {31.12, -1.36, 39.94, -1.36, 45.38, 4.08}},
    {'L', {15.33, 34.13}},
    {'L', {45.38, 64.18}},
    {'C', {39.94, 69.62, 31.12, 69.62, 25.68, 64.18}},
    {'Z', {}},
};

// From path units to pixels: a uniform scale, then a translation.
constexpr double kMarkScale = 0.46879578;
constexpr double kMarkDx = 2.881629;
constexpr double kMarkDy = 6;

void trace(cairo_t* cr, std::span<const Segment> path, const char* name) {
  cairo_new_path(cr);
  for (const Segment& s : path) {
    switch (s.op) {
      case 'M': cairo_move_to(cr, s.p[0], s.p[1]); break;
      case 'L': cairo_line_to(cr, s.p[0], s.p[1]); break;
      case 'C': cairo_curve_to(cr, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5]); break;
      default: cairo_close_path(cr); break;
    }
  }
  check_path(cr, name);
}

std::string svg_path_data(std::span<const Segment> path) {
  std::string out;
  for (const Segment& s : path) {
    if (!out.empty()) out += ' ';
    out += s.op;
    const int n = s.op == 'C' ? 6 : s.op == 'Z' ? 0 : 2;
    for (int i = 0; i < n; ++i) out += fmt::format("{}{}", i ? "," : "", s.p[i]);
  }
  return out;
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

IconKey normal_icon_key(bool awaiting_start) {
  return IconKey{IconState::normal, IconTheme::template_, awaiting_start};
}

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
  cairo_translate(cr, kMarkDx, kMarkDy);
  cairo_scale(cr, kMarkScale, kMarkScale);
  trace(cr, kCreamPath, "cream path");
  cairo_fill(cr);
  trace(cr, kChevronPath, "chevron path");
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
  // the item never tints a coloured image or shows a template image untinted. The name
  // goes first: a host reads both again when the image changes.
  (void)tray.set_icon_name(symbolic_icon_name(key.state, key.dimmed));
  if (key.state == IconState::normal) {
    (void)tray.set_icon(icon);
    (void)tray.set_icon_as_template(true);
    return;
  }
  (void)tray.set_icon_as_template(false);
  (void)tray.set_icon(icon);
}

void redraw_tray_icon(platform::TrayItem& tray, const IconKey& key) { apply_tray_icon(tray, key, draw_icon_for(key)); }

std::string symbolic_icon_name(IconState state, bool dimmed) {
  std::string name(kSymbolicIconBase);
  if (state == IconState::attention) name += "-attention";
  if (state == IconState::signed_out) name += "-signed-out";
  if (dimmed) name += "-dimmed";
  return name + "-symbolic";
}

std::string symbolic_icon_svg(IconState state, bool dimmed) {
  const int width = state == IconState::normal ? 30 : 44;
  // The host paints the mark in its panel's foreground: GTK hosts fill every path with it
  // and the dot with their warning or error colour; KDE's icon loader replaces the
  // "current-color-scheme" style sheet with its colours, which the paths take through
  // currentColor. The grey written here serves a host that shows the file as it is.
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"44\" viewBox=\"0 0 {0} 44\">\n"
      "<defs><style id=\"current-color-scheme\" type=\"text/css\">"
      ".ColorScheme-Text {{ color:#bebebe; }}</style></defs>\n"
      "<g opacity=\"{1}\" transform=\"matrix({2} 0 0 {2} {3} {4})\">\n"
      "<path class=\"ColorScheme-Text\" style=\"fill:currentColor\" d=\"{5}\"/>\n"
      "<path class=\"ColorScheme-Text\" style=\"fill:currentColor\" d=\"{6}\"/>\n</g>\n",
      width, dimmed ? kDimmedAlpha : 1.0, kMarkScale, kMarkDx, kMarkDy, svg_path_data(kCreamPath),
      svg_path_data(kChevronPath));
  if (state == IconState::attention)
    svg += "<circle class=\"warning\" fill=\"#f59e0b\" cx=\"37\" cy=\"22\" r=\"5\"/>\n";
  if (state == IconState::signed_out) svg += "<circle class=\"error\" fill=\"#ef4444\" cx=\"37\" cy=\"22\" r=\"5\"/>\n";
  return svg + "</svg>\n";
}

std::expected<void, std::string> write_symbolic_icons(const std::filesystem::path& dir) {
  // Hosts read the path as an icon theme's root (KDE) or as a folder of loose icons (GTK's
  // search path): the icons go in both places.
  const std::filesystem::path themed = dir / "hicolor" / "scalable" / "status";
  std::error_code ec;
  std::filesystem::create_directories(themed, ec);
  if (ec) return std::unexpected("symbolic icons: " + themed.string() + ": " + ec.message());
  for (IconState state : {IconState::normal, IconState::attention, IconState::signed_out}) {
    for (bool dimmed : {false, true}) {
      const std::string name = symbolic_icon_name(state, dimmed) + ".svg";
      const std::string svg = symbolic_icon_svg(state, dimmed);
      for (const auto& folder : {dir, themed}) {
        const auto path = folder / name;
        auto partial = path;
        partial += ".part";
        {
          std::ofstream out(partial, std::ios::binary | std::ios::trunc);
          out << svg;
          if (!out.flush()) return std::unexpected("symbolic icons: cannot write " + partial.string());
        }
        std::filesystem::rename(partial, path, ec);
        if (ec) return std::unexpected("symbolic icons: " + path.string() + ": " + ec.message());
      }
    }
  }
  return {};
}

platform::Raster tinted(const platform::Raster& icon, Rgb colour) {
  platform::Raster out = icon;
  for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    out.rgba[i] = static_cast<std::uint8_t>((colour.r * a + 127) / 255);
    out.rgba[i + 1] = static_cast<std::uint8_t>((colour.g * a + 127) / 255);
    out.rgba[i + 2] = static_cast<std::uint8_t>((colour.b * a + 127) / 255);
  }
  return out;
}

platform::Raster with_rim(const platform::Raster& icon, Rgb rim) {
  const int w = static_cast<int>(icon.width);
  const int h = static_cast<int>(icon.height);
  if (icon.rgba.size() != static_cast<std::size_t>(w) * h * 4) return icon;
  // The rim's coverage: the icon's own, widened by two pixels on every side.
  constexpr int r = 2;
  std::vector<std::uint8_t> cover(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t best = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (dx * dx + dy * dy > r * r + 1 || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          best = std::max(best, icon.rgba[(static_cast<std::size_t>(sy) * w + sx) * 4 + 3]);
        }
      cover[static_cast<std::size_t>(y) * w + x] = best;
    }
  // The icon over its rim, premultiplied: out = icon + rim × (1 − icon's alpha).
  platform::Raster out = icon;
  const std::uint8_t rim_rgb[3] = {rim.r, rim.g, rim.b};
  for (std::size_t p = 0; p < cover.size(); ++p) {
    std::uint8_t* o = &out.rgba[p * 4];
    const unsigned under = cover[p] * (255u - o[3]) / 255u;
    for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(o[c] + (rim_rgb[c] * under + 127) / 255);
    o[3] = static_cast<std::uint8_t>(o[3] + under);
  }
  return out;
}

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
