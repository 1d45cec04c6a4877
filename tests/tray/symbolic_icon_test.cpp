// The item's icons by name as the hosts paint them: GTK hosts (GNOME's top bar, XFCE's Status
// Tray) through GTK's symbolic loading, KDE's through its icon loader, which puts its own
// colours into the icon's "current-color-scheme" style sheet. On a light panel and on a dark
// one the mark must take the panel's foreground.
#include "tray/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace vesk::traytest {
namespace {

using tray::IconState;

struct Colour {
  int r, g, b;
};

// The average colour of the pixels mostly covered (a dimmed mark's too), and how many they are.
std::pair<Colour, int> covered(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  long r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      if (channels < 4 || p[3] < 96) continue;
      r += p[0], g += p[1], b += p[2];
      ++n;
    }
  if (n == 0) return {{0, 0, 0}, 0};
  return {{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)}, n};
}

// The icon's style sheet as KDE's icon loader writes it for a palette whose text colour is
// `text` (the loader's template, cut to the class the mark uses), then the file rendered.
GdkPixbuf* render_as_kde(const std::string& svg, const std::string& text) {
  const std::regex sheet(R"((<style[^>]*id="current-color-scheme"[^>]*>)[^<]*(</style>))");
  const std::string recoloured = std::regex_replace(svg, sheet, "$1.ColorScheme-Text { color:" + text + "; }$2");
  GInputStream* in =
      g_memory_input_stream_new_from_data(recoloured.data(), static_cast<gssize>(recoloured.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(in, 30, 44, TRUE, nullptr, nullptr);
  g_object_unref(in);
  return pixbuf;
}

int distance(Colour a, Colour b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

struct Panel {
  const char* name;
  const char* text;  // the panel's foreground
  Colour expected;
};

// Breeze's and Breeze Dark's panel text, as Plasma's panel uses them.
constexpr Panel kPanels[] = {{"light", "#232629", {0x23, 0x26, 0x29}}, {"dark", "#fcfcfc", {0xfc, 0xfc, 0xfc}}};

TEST(SymbolicIconTest, KdesIconLoaderPaintsTheMarkInThePanelsForeground) {
  for (bool dimmed : {false, true}) {
    const std::string svg = tray::symbolic_icon_svg(IconState::normal, dimmed);
    for (const auto& panel : kPanels) {
      GdkPixbuf* pixbuf = render_as_kde(svg, panel.text);
      ASSERT_NE(pixbuf, nullptr) << panel.name;
      auto [colour, pixels] = covered(pixbuf);
      g_object_unref(pixbuf);
      EXPECT_GT(pixels, 100) << panel.name;
      if (!dimmed) {
        EXPECT_LT(distance(colour, panel.expected), 12)
            << panel.name << ": " << colour.r << "," << colour.g << "," << colour.b;
      }
    }
  }
}

TEST(SymbolicIconTest, GtkPaintsTheMarkInThePanelsForeground) {
  auto dir = std::filesystem::temp_directory_path() / ("vesk-symbolic-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(tray::write_symbolic_icons(dir));
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_search_path(theme, nullptr, 0);
  gtk_icon_theme_append_search_path(theme, dir.c_str());
  const GdkRGBA warning{0.96, 0.47, 0.0, 1.0};
  const GdkRGBA error{0.75, 0.11, 0.16, 1.0};
  for (const auto& panel : kPanels) {
    GdkRGBA fg;
    ASSERT_TRUE(gdk_rgba_parse(&fg, panel.text));
    for (IconState state : {IconState::normal, IconState::signed_out}) {
      const std::string name = tray::symbolic_icon_name(state, false);
      GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 44, GTK_ICON_LOOKUP_FORCE_SIZE);
      ASSERT_NE(info, nullptr) << name;
      GError* failure = nullptr;
      GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &fg, nullptr, &warning, &error, nullptr, &failure);
      ASSERT_NE(pixbuf, nullptr) << name << ": " << (failure ? failure->message : "");
      // The mark's part: left of the dot.
      GdkPixbuf* mark = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, 28, gdk_pixbuf_get_height(pixbuf));
      auto [colour, pixels] = covered(mark);
      EXPECT_GT(pixels, 100) << name;
      EXPECT_LT(distance(colour, panel.expected), 12) << panel.name << " " << name;
      g_object_unref(mark);
      g_object_unref(pixbuf);
      g_object_unref(info);
    }
  }
  g_object_unref(theme);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vesk::traytest
