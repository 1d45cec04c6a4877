#include "tray/tray_icon.h"
#include "support/fake_app.h"
#include "view_builder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace vesk::traytest {
namespace {

using engine::EngineView;
using tray::IconKey;
using tray::IconState;
using tray::IconTheme;
using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel(const platform::Raster& r, std::uint32_t x, std::uint32_t y) {
  const auto* p = &r.rgba[(y * r.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Writes the raster as a PNG under the build folder and prints its path.
void save_png(const platform::Raster& r, const std::string& name) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(r.width), int(r.height));
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      Pixel p = pixel(r, x, y);
      std::uint32_t word =
          (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
      std::memcpy(data + y * stride + x * 4, &word, 4);
    }
  cairo_surface_mark_dirty(s);
  auto dir = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(dir);
  auto path = dir / (name + ".png");
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  std::printf("icon: %s\n", path.c_str());
}

TEST(TrayIconTest, SignedOutIconHasTheRedDotAndTheThemesGrey) {
  auto icon = tray::draw_tray_icon(IconState::signed_out, tray::kMarkLight, false);
  save_png(icon, "tray-signed-out-light");
  ASSERT_EQ(icon.width, 44u);
  ASSERT_EQ(icon.height, 44u);
  ASSERT_EQ(icon.rgba.size(), 44u * 44u * 4u);
  EXPECT_EQ(pixel(icon, 37, 22), (Pixel{239, 68, 68, 255})) << "the dot's centre";
  EXPECT_EQ(pixel(icon, 0, 0), (Pixel{0, 0, 0, 0})) << "a transparent corner";
  EXPECT_EQ(pixel(icon, 43, 43), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel(icon, 6, 21), (Pixel{29, 29, 31, 255})) << "inside the chevron";
  // The dot's edge is anti-aliased: partly covered, premultiplied.
  Pixel edge = pixel(icon, 41, 19);
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 255);
  EXPECT_LE(edge[0], edge[3]);
}

TEST(TrayIconTest, AttentionDotAndDarkMark) {
  auto icon = tray::draw_tray_icon(IconState::attention, tray::kMarkDark, false);
  save_png(icon, "tray-attention-dark");
  EXPECT_EQ(pixel(icon, 37, 22), (Pixel{245, 158, 11, 255}));
  EXPECT_EQ(pixel(icon, 6, 21), (Pixel{231, 231, 234, 255}));
}

TEST(TrayIconTest, NormalTemplateMarkFullAndDimmed) {
  auto full = tray::draw_tray_icon(IconState::normal, std::nullopt, false);
  auto dimmed = tray::draw_tray_icon(IconState::normal, std::nullopt, true);
  save_png(full, "tray-normal");
  save_png(dimmed, "tray-normal-dimmed");
  ASSERT_EQ(full.width, 30u);
  ASSERT_EQ(full.height, 44u);
  EXPECT_EQ(pixel(full, 6, 21), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(dimmed, 6, 21), (Pixel{0, 0, 0, 122})) << "opacity 122/255";
  EXPECT_EQ(pixel(full, 29, 0), (Pixel{0, 0, 0, 0}));
  // The cream part of the mark: path point (44, 34) lies inside it.
  EXPECT_EQ(pixel(full, 23, 21)[3], 255);
  // Dimmed premultiplied colour over a grey mark: channels scaled by the alpha.
  auto grey = tray::draw_tray_icon(IconState::attention, tray::kMarkDark, true);
  EXPECT_EQ(pixel(grey, 6, 21), (Pixel{110, 110, 112, 122}));
  EXPECT_EQ(pixel(grey, 37, 22), (Pixel{245, 158, 11, 255})) << "the dot stays opaque";
}

// WCAG's relative luminance of an sRGB colour, and the contrast ratio of two.
double luminance(double r, double g, double b) {
  auto lin = [](double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
double contrast(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

// Of the pixels the mark covers at least half, the share that stands out (3:1, the
// contrast non-text marks need) from a bar of `bar` once the icon is laid over it.
double legible_share(const platform::Raster& shown, const platform::Raster& mark, tray::Rgb bar) {
  const double lb = luminance(bar.r, bar.g, bar.b);
  int covered = 0, legible = 0;
  for (std::uint32_t y = 0; y < mark.height; ++y)
    for (std::uint32_t x = 0; x < mark.width; ++x) {
      if (pixel(mark, x, y)[3] < 128) continue;
      ++covered;
      // Around the pixel: the mark reads by its edge as much as by its fill.
      bool stands_out = false;
      for (int dy = -2; dy <= 2 && !stands_out; ++dy)
        for (int dx = -2; dx <= 2 && !stands_out; ++dx) {
          const int sx = int(x) + dx, sy = int(y) + dy;
          if (sx < 0 || sy < 0 || sx >= int(shown.width) || sy >= int(shown.height)) continue;
          const Pixel p = pixel(shown, sx, sy);
          const double a = p[3] / 255.0;
          const double lp = luminance(p[0] + bar.r * (1 - a), p[1] + bar.g * (1 - a), p[2] + bar.b * (1 - a));
          stands_out = contrast(lp, lb) >= 3.0;
        }
      legible += stands_out;
    }
  return covered ? double(legible) / covered : 0;
}

TEST(TrayIconTest, TheMarkReadsOnADarkAndOnALightBar) {
  const tray::Rgb bars[] = {{0, 0, 0}, {255, 255, 255}, {48, 48, 48}, {246, 245, 244}};
  struct Case {
    const char* name;
    platform::Raster mark;
    tray::Rgb fill;
  } cases[] = {
      {"normal, light theme", tray::draw_tray_icon(IconState::normal, std::nullopt, false), tray::kMarkLight},
      {"normal, dark theme", tray::draw_tray_icon(IconState::normal, std::nullopt, false), tray::kMarkDark},
      {"signed out, light theme", tray::draw_tray_icon(IconState::signed_out, tray::kMarkLight, false),
       tray::kMarkLight},
      {"attention, dark theme", tray::draw_tray_icon(IconState::attention, tray::kMarkDark, false), tray::kMarkDark},
  };
  for (const auto& c : cases) {
    const tray::Rgb rim = c.fill == tray::kMarkLight ? tray::kMarkDark : tray::kMarkLight;
    const auto fill = tray::tinted(c.mark, c.fill);
    const auto shown = tray::with_rim(c.mark.width == 30 ? fill : c.mark, rim);
    save_png(shown, std::string("tray-rimmed-") + (c.fill == tray::kMarkLight ? "light-" : "dark-") +
                        std::to_string(c.mark.width));
    for (const auto& bar : bars) {
      EXPECT_GE(legible_share(shown, c.mark, bar), 0.8)
          << c.name << " on (" << int(bar.r) << "," << int(bar.g) << "," << int(bar.b) << ")";
    }
    // The fill is the theme's grey: inside the chevron the rim adds nothing.
    EXPECT_EQ(pixel(shown, 6, 21), (Pixel{c.fill.r, c.fill.g, c.fill.b, 255})) << c.name;
  }
  // Without the rim, the light theme's grey vanishes on a black bar.
  const auto plain = tray::tinted(tray::draw_tray_icon(IconState::normal, std::nullopt, false), tray::kMarkLight);
  EXPECT_LT(legible_share(plain, plain, {0, 0, 0}), 0.05);
}

TEST(TrayIconTest, TintKeepsCoverage) {
  platform::Raster r{3, 1, {0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 255}};
  EXPECT_EQ(tray::tinted(r, {231, 231, 234}).rgba,
            (std::vector<std::uint8_t>{0, 0, 0, 0, 116, 116, 117, 128, 231, 231, 234, 255}));
}

TEST(TrayIconTest, SymbolicIconsByState) {
  const std::tuple<IconState, bool, const char*, const char*> cases[] = {
      {IconState::normal, false, "ai.vesk.desktop-symbolic", nullptr},
      {IconState::normal, true, "ai.vesk.desktop-dimmed-symbolic", nullptr},
      {IconState::attention, false, "ai.vesk.desktop-attention-symbolic", "class=\"warning\""},
      {IconState::signed_out, true, "ai.vesk.desktop-signed-out-dimmed-symbolic", "class=\"error\""},
  };
  for (const auto& [state, dimmed, name, dot] : cases) {
    EXPECT_EQ(tray::symbolic_icon_name(state, dimmed), name);
    const std::string svg = tray::symbolic_icon_svg(state, dimmed);
    EXPECT_NE(svg.find(state == IconState::normal ? "viewBox=\"0 0 30 44\"" : "viewBox=\"0 0 44 44\""),
              std::string::npos)
        << name;
    EXPECT_EQ(svg.find("<circle") != std::string::npos, dot != nullptr) << name;
    if (dot) {
      EXPECT_NE(svg.find(dot), std::string::npos) << name;
    }
    EXPECT_NE(svg.find(dimmed ? "opacity=\"0.47843137" : "opacity=\"1\""), std::string::npos) << name;
  }
}

TEST(TrayIconTest, Keys) {
  test::FakeApp app("/nonexistent");
  EXPECT_EQ(tray::compute_icon_key(counting_view(), app), (IconKey{IconState::normal, IconTheme::template_, false}));
  EXPECT_EQ(tray::compute_icon_key(counting_view([](EngineView& v) { v.awaitingStart = true; }), app),
            (IconKey{IconState::normal, IconTheme::template_, true}));
  // No panel window: the dark grey.
  EXPECT_EQ(
      tray::compute_icon_key(counting_view([](EngineView& v) { v.running = false, v.awaitingStart = true; }), app),
      (IconKey{IconState::signed_out, IconTheme::dark, false}));
  auto panel = app.add_window("main");
  panel->set_theme(platform::Theme::light);
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    IconKey key;
  } cases[] = {
      {"consent null",
       [](EngineView& v) { v.consentOk = std::nullopt; },
       {IconState::attention, IconTheme::light, false}},
      {"update", [](EngineView& v) { v.updateRequired = true; }, {IconState::attention, IconTheme::light, false}},
      {"offer while awaiting",
       [](EngineView& v) { v.reclaimMinutes = 3, v.awaitingStart = true; },
       {IconState::attention, IconTheme::light, true}},
      {"signed out", [](EngineView& v) { v.running = false; }, {IconState::signed_out, IconTheme::light, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::compute_icon_key(counting_view(c.edit), app), c.key) << c.name;
  panel->fail("theme");
  EXPECT_EQ(tray::compute_icon_key(counting_view([](EngineView& v) { v.running = false; }), app).theme,
            IconTheme::dark);
}

TEST(TrayIconTest, RedrawSetsTheTemplateFlagInOrder) {
  test::FakeTrayItem named("main");
  tray::redraw_tray_icon(named, {IconState::normal, IconTheme::template_, false});
  tray::redraw_tray_icon(named, {IconState::attention, IconTheme::dark, true});
  EXPECT_EQ(named.icon_names(),
            (std::vector<std::string>{"ai.vesk.desktop-symbolic", "ai.vesk.desktop-attention-dimmed-symbolic"}));
  test::FakeTrayItem item("main");
  tray::redraw_tray_icon(item, {IconState::normal, IconTheme::template_, false});
  EXPECT_EQ(item.calls(), (std::vector<std::string>{"icon", "template"}));
  EXPECT_EQ(item.template_flags(), std::vector<bool>{true});
  tray::redraw_tray_icon(item, {IconState::signed_out, IconTheme::dark, false});
  EXPECT_EQ(item.calls(), (std::vector<std::string>{"icon", "template", "template", "icon"}));
  EXPECT_EQ(item.template_flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(pixel(item.icons().back(), 6, 21), (Pixel{231, 231, 234, 255}));
  item.fail("template");
  tray::redraw_tray_icon(item, {IconState::attention, IconTheme::light, false});
  EXPECT_EQ(item.icons().size(), 3u) << "a failed flag does not stop the icon";
}

TEST(TrayTitleTest, Rules) {
  struct Case {
    const char* name;
    std::function<void(EngineView&)> edit;
    bool hide;
    std::optional<std::string> title;
  } cases[] = {
      {"counting", [](EngineView& v) { v.todayActiveSeconds = 125, v.resumedAtMs = kNow - 10'000; }, false, "0h 02m"},
      {"hidden by the setting", [](EngineView& v) { v.todayActiveSeconds = 125; }, true, std::nullopt},
      {"signed out", [](EngineView& v) { v.running = false; }, false, std::nullopt},
      {"consent missing", [](EngineView& v) { v.consentOk = std::nullopt; }, false, std::nullopt},
      {"consent refused", [](EngineView& v) { v.consentOk = false; }, false, std::nullopt},
      {"update", [](EngineView& v) { v.updateRequired = true; }, false, std::nullopt},
      {"offer keeps the title", [](EngineView& v) { v.reclaimMinutes = 4, v.todayActiveSeconds = 3600; }, false,
       "1h 00m"},
      {"break 3,725 s", [](EngineView& v) { v.breakActive = true, v.breakStartedAtMs = kNow - 3'725'000; }, false,
       "1h 02m"},
      {"break starts in the future", [](EngineView& v) { v.breakActive = true, v.breakStartedAtMs = kNow + 60'000; },
       false, "0h 00m"},
      {"break without start", [](EngineView& v) { v.breakActive = true; }, false, "0h 00m"},
      {"break from the far past", [](EngineView& v) { v.breakActive = true, v.breakStartedAtMs = INT64_MIN; }, false,
       "2562047788015h 12m"},
      {"auto-stopped", [](EngineView& v) { v.isOnAutoStopped = true; }, false, std::nullopt},
      {"ended", [](EngineView& v) { v.dayEndedToday = true; }, false, std::nullopt},
      {"awaiting", [](EngineView& v) { v.awaitingStart = true; }, false, std::nullopt},
      {"outside shift with time", [](EngineView& v) { v.pauseReason = "outside_shift", v.todayActiveSeconds = 60; },
       false, std::nullopt},
      {"manual not started", [](EngineView& v) { v.pauseReason = "manual_not_started"; }, false, std::nullopt},
      {"awaiting reason", [](EngineView& v) { v.pauseReason = "awaiting_start"; }, false, std::nullopt},
      {"team paused", [](EngineView& v) { v.pauseReason = "team_paused"; }, false, std::nullopt},
      {"other app", [](EngineView& v) { v.pauseReason = "other_app_counts"; }, false, std::nullopt},
      {"idle keeps the counted time", [](EngineView& v) { v.pauseReason = "idle", v.todayActiveSeconds = 300; }, false,
       "0h 05m"},
      {"token expired", [](EngineView& v) { v.pauseReason = "token_expired", v.todayActiveSeconds = 300; }, false,
       "0h 05m"},
  };
  for (const auto& c : cases) {
    engine::AppSettings settings;
    settings.hideMenuBarTime = c.hide;
    EXPECT_EQ(tray::compute_tray_title(counting_view(c.edit), settings), c.title) << c.name;
  }
}

}  // namespace
}  // namespace vesk::traytest
