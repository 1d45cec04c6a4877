#include "base/platform_words.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(PlatformWords, FollowTheDesktopTheSessionRuns) {
  const PlatformWords top_bar{"computer", "the top bar", "at the top right", "the AppIndicator extension",
                              "turn the extension on"};
  const PlatformWords panel{"computer", "the panel", "at the top right", "a Status Tray", "add one to the panel"};
  const PlatformWords tray{"computer", "the system tray", "", "", ""};
  struct Case {
    const char* desktop;
    PlatformWords words;
  } cases[] = {
      {"GNOME", top_bar},
      {"gnome", top_bar},
      {"ubuntu:GNOME", top_bar},
      {"GNOME-Classic:GNOME", top_bar},
      {"XFCE", panel},
      {"xfce", panel},
      {"KDE", tray},
      {"X-Cinnamon", tray},
      {"GNOMEish", tray},
      {"", tray},
      {":", tray},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_words_for(c.desktop), c.words) << '"' << c.desktop << '"';
}

TEST(PlatformWords, ThePlaceOnScreenNamesTheCornerOnlyWhereItIsKnown) {
  EXPECT_EQ(place_on_screen(platform_words_for("GNOME")), "the top bar, at the top right");
  EXPECT_EQ(place_on_screen(platform_words_for("XFCE")), "the panel, at the top right");
  EXPECT_EQ(place_on_screen(platform_words_for("KDE")), "the system tray");
}

}  // namespace
}  // namespace vesk
