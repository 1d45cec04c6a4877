// The installed agent inside KDE Plasma on Wayland (plasmashell with its default panel in
// KWin), as scripts/with-desktop-session plasma-wayland starts it: the mark of the menu-bar
// item in the panel's system tray, read off KWin's screenshots, against the panel's own
// colour under Plasma's light and dark colour schemes.
#include "installed_agent.h"
#include "support/child_process.h"
#include "support/kwin_screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vesk::test::e2e {
namespace {

// WCAG's least contrast for the parts of an interface a person must make out.
constexpr double kLeastContrast = 3.0;

using Colour = std::array<int, 3>;

double relative_luminance(const Colour& c) {
  double out = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double v = c[i] / 255.0;
    out += weights[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return out;
}

double contrast(const Colour& a, const Colour& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A screenshot's pixels.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  Colour at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

std::optional<Shot> read_png(const std::string& png) {
  auto [rc, size] = run({"identify", "-format", "%w %h", png});
  Shot shot;
  if (rc != 0 || std::sscanf(size.c_str(), "%d %d", &shot.width, &shot.height) != 2) return std::nullopt;
  auto [read, rgb] = run({"convert", png, "-depth", "8", "rgb:-"});
  if (read != 0 || rgb.size() != std::size_t(shot.width) * shot.height * 3) return std::nullopt;
  shot.rgb = std::move(rgb);
  return shot;
}

// What the panel shows of the signed-out item: its red dot, the mark beside it and the
// panel's colour around them.
struct SeenMark {
  Colour panel{};
  // How many pixels of the mark stand out from the panel by the least contrast, and how
  // many of them the mark's size calls for.
  int clear_pixels = 0;
  int needed_pixels = 0;
  double best_contrast = 1;
  bool readable() const { return clear_pixels >= needed_pixels; }
};

std::string describe(const SeenMark& m) {
  return "panel (" + std::to_string(m.panel[0]) + "," + std::to_string(m.panel[1]) + "," + std::to_string(m.panel[2]) +
         "), " + std::to_string(m.clear_pixels) + " of " + std::to_string(m.needed_pixels) + " pixels of the mark at " +
         std::to_string(kLeastContrast) + ":1 or more, best " + std::to_string(m.best_contrast) + ":1";
}

// The mark in the panel's rows [top, bottom). The item's icon is drawn 44 units square,
// the mark in its first 30 units and the dot at (37, 22) with a radius of 5: the dot's
// width gives the scale, and the mark's box lies left of it.
std::optional<SeenMark> find_mark(const Shot& shot, int top, int bottom) {
  int n = 0, min_x = shot.width, max_x = -1;
  long sx = 0, sy = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const Colour c = shot.at(x, y);
      if (std::abs(c[0] - 239) + std::abs(c[1] - 68) + std::abs(c[2] - 68) >= 60) continue;
      sx += x, sy += y, ++n;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    }
  if (n < 4) return std::nullopt;
  const int cx = int(sx / n), cy = int(sy / n);
  const double unit = (max_x - min_x + 1) / 10.0;
  // The dot is round and small: anything wider is not the item's.
  if (max_x - min_x > 16 || unit <= 0) return std::nullopt;
  const int left = std::max(0, int(cx - 39 * unit)), right = int(cx - 7 * unit);
  const int mark_top = std::max(top, int(cy - 20 * unit)), mark_bottom = std::min(bottom, int(cy + 20 * unit) + 1);
  // The panel's colour: the middle value of the rows just above and below the icon.
  std::array<std::vector<int>, 3> around;
  for (int y : {int(cy - 22 * unit) - 3, int(cy - 22 * unit) - 2, int(cy + 22 * unit) + 2, int(cy + 22 * unit) + 3}) {
    if (y < top || y >= bottom) continue;
    for (int x = left; x < right; ++x)
      for (int i = 0; i < 3; ++i) around[i].push_back(shot.at(x, y)[i]);
  }
  if (around[0].empty()) return std::nullopt;
  SeenMark seen;
  for (int i = 0; i < 3; ++i) {
    auto& v = around[i];
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    seen.panel[i] = v[v.size() / 2];
  }
  for (int y = mark_top; y < mark_bottom; ++y)
    for (int x = left; x < right; ++x) {
      const double c = contrast(shot.at(x, y), seen.panel);
      seen.best_contrast = std::max(seen.best_contrast, c);
      if (c >= kLeastContrast) ++seen.clear_pixels;
    }
  // The mark covers over 300 square units; a third of that must stand out.
  seen.needed_pixels = std::max(8, int(std::lround(110 * unit * unit)));
  return seen;
}

class Plasma : public InstalledAgent {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_PLASMA_LOGS"), nullptr) << "run under scripts/with-desktop-session plasma-wayland";
    InstalledAgent::SetUp();
    join_desktop_session();
  }

  void TearDown() override {
    if (HasFailure()) print_logs("VESK_PLASMA_LOGS");
    InstalledAgent::TearDown();
  }

  // The rows of the screen that the shell's first panel covers, as its scripting tells.
  static std::optional<std::pair<int, int>> panel_rows(int screen_height) {
    auto [rc, out] =
        run({"gdbus", "call", "--session", "--dest", "org.kde.plasmashell", "--object-path", "/PlasmaShell", "--method",
             "org.kde.PlasmaShell.evaluateScript", "var p = panels()[0]; print(p.location + ' ' + p.height);"});
    std::smatch m;
    static const std::regex where(R"((top|bottom) (\d+))");
    if (rc != 0 || !std::regex_search(out, m, where)) return std::nullopt;
    const int height = std::stoi(m[2]);
    if (m[1] == "top") return std::pair{0, height};
    return std::pair{screen_height - height, screen_height};
  }

  // Takes screenshots until the panel shows the item and `done` holds for what it shows;
  // the last one seen.
  std::optional<SeenMark> watch_mark(const std::string& shot_name, const std::function<bool(const SeenMark&)>& done) {
    std::optional<SeenMark> seen;
    wait_until(
        [&] {
          auto shot = read_png(kwin_screenshot(VESK_SCREENSHOT_DIR, shot_name).string());
          if (!shot) return false;
          auto rows = panel_rows(shot->height);
          if (!rows) return false;
          if (auto found = find_mark(*shot, rows->first, rows->second)) seen = found;
          return seen && done(*seen);
        },
        90s);
    return seen;
  }

  static void apply_colour_scheme(const std::string& scheme) {
    auto [rc, out] = run({"plasma-apply-colorscheme", scheme});
    ASSERT_EQ(rc, 0) << out;
  }
};

TEST_F(Plasma, TheMarkStandsOutFromTheLightAndTheDarkPanel) {
  write_signed_out_member();
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return item_registered(); })) << "the system tray has no item of the agent";

  // Plasma's default: Breeze Light, its panel a light grey.
  auto light = watch_mark("plasma_mark_on_the_light_panel", [](const SeenMark& m) { return m.readable(); });
  ASSERT_TRUE(light) << "no item with its red dot in the panel";
  EXPECT_GT(relative_luminance(light->panel), 0.4) << describe(*light);
  EXPECT_TRUE(light->readable()) << describe(*light);
  std::cout << "light: " << describe(*light) << std::endl;

  // Breeze Dark, chosen while the agent runs: the panel turns dark and the mark follows.
  apply_colour_scheme("BreezeDark");
  auto dark = watch_mark("plasma_mark_on_the_dark_panel",
                         [](const SeenMark& m) { return relative_luminance(m.panel) < 0.1 && m.readable(); });
  ASSERT_TRUE(dark) << "no item with its red dot in the panel";
  EXPECT_LT(relative_luminance(dark->panel), 0.1) << "the panel did not turn dark: " << describe(*dark);
  EXPECT_TRUE(dark->readable()) << describe(*dark);
  std::cout << "dark: " << describe(*dark) << std::endl;

  // And as it comes up at a login to the dark desktop, once the old item has left the panel.
  stop();
  EXPECT_TRUE(wait_until([&] {
    auto shot = read_png(kwin_screenshot(VESK_SCREENSHOT_DIR, "plasma_panel_without_the_item").string());
    auto rows = shot ? panel_rows(shot->height) : std::nullopt;
    return rows && !find_mark(*shot, rows->first, rows->second);
  })) << "the item stayed in the panel after the agent ended";
  start({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return item_registered(); })) << "the system tray has no item of the agent";
  auto again = watch_mark("plasma_mark_on_the_dark_panel_at_start", [](const SeenMark& m) { return m.readable(); });
  ASSERT_TRUE(again) << "no item with its red dot in the panel";
  EXPECT_TRUE(again->readable()) << describe(*again);
  std::cout << "again: " << describe(*again) << std::endl;
}

}  // namespace
}  // namespace vesk::test::e2e
