#include "shell/relaunch_marker.h"
#include "shell_fixture.h"

#include <fstream>

namespace vesk::shelltest {
namespace {

using shell::FirstWindow;
using shell::RelaunchOutcome;

constexpr std::int64_t kNow = 1767604800000;

TEST(RelaunchMarkerTest, Rules) {
  struct Case {
    std::string text;
    RelaunchOutcome outcome;
  } cases[] = {
      {"panel " + std::to_string(kNow - 119000), RelaunchOutcome::panel},
      {"quiet " + std::to_string(kNow), RelaunchOutcome::quiet},
      {"quiet " + std::to_string(kNow - 120000), RelaunchOutcome::quiet},
      {"panel " + std::to_string(kNow - 120001), RelaunchOutcome::none},
      {"panel " + std::to_string(kNow - 121000), RelaunchOutcome::none},
      {"panel " + std::to_string(kNow + 1), RelaunchOutcome::none},
      {"Panel " + std::to_string(kNow), RelaunchOutcome::none},
      {"QUIET " + std::to_string(kNow), RelaunchOutcome::none},
      {"panel  " + std::to_string(kNow), RelaunchOutcome::none},
      {"panel " + std::to_string(kNow) + "\n", RelaunchOutcome::panel},
      {"  \tpanel " + std::to_string(kNow) + "\r\n", RelaunchOutcome::panel},
      {"panel +" + std::to_string(kNow), RelaunchOutcome::panel},
      {"panel -" + std::to_string(kNow), RelaunchOutcome::none},
      {"panel ++" + std::to_string(kNow), RelaunchOutcome::none},
      {"panel 99999999999999999999", RelaunchOutcome::none},
      {"panel " + std::to_string(kNow) + "x", RelaunchOutcome::none},
      {"panel 1.5", RelaunchOutcome::none},
      {"panel", RelaunchOutcome::none},
      {"panel ", RelaunchOutcome::none},
      {"panel\t" + std::to_string(kNow), RelaunchOutcome::none},
      {"other " + std::to_string(kNow), RelaunchOutcome::none},
      {"", RelaunchOutcome::none},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::parse_relaunch_marker(c.text, kNow), c.outcome) << c.text;
}

class MarkerFileTest : public DesktopFrame {
 protected:
  fs::path marker() const { return dir / "relaunch-after-update"; }
  void write(const std::string& text) { std::ofstream(marker(), std::ios::binary) << text; }
};

TEST_F(MarkerFileTest, ReadOnceAndRemovedValidOrNot) {
  EXPECT_EQ(shell::relaunch_marker_path(*app), marker());
  write("panel " + std::to_string(kNow - 1000));
  EXPECT_EQ(shell::take_relaunch_marker(*app, kNow), RelaunchOutcome::panel);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(shell::take_relaunch_marker(*app, kNow), RelaunchOutcome::none);

  write("panel " + std::to_string(kNow - 121000));
  EXPECT_EQ(shell::take_relaunch_marker(*app, kNow), RelaunchOutcome::none);
  EXPECT_FALSE(fs::exists(marker())) << "a stale marker is removed too";
}

TEST_F(MarkerFileTest, NotUtf8IsLeftAlone) {
  write("panel \xff" + std::to_string(kNow));
  EXPECT_EQ(shell::take_relaunch_marker(*app, kNow), RelaunchOutcome::none);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(MarkerFileTest, NoFolderNoMarker) {
  write("panel " + std::to_string(kNow));
  app->fail_data_dir(true);
  EXPECT_EQ(shell::relaunch_marker_path(*app), std::nullopt);
  EXPECT_EQ(shell::take_relaunch_marker(*app, kNow), RelaunchOutcome::none);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST(FirstWindowTest, Choice) {
  struct Case {
    bool welcome;
    RelaunchOutcome marker;
    bool login;
    FirstWindow first;
  } cases[] = {
      {true, RelaunchOutcome::panel, false, FirstWindow::welcome},
      {true, RelaunchOutcome::quiet, true, FirstWindow::welcome},
      {false, RelaunchOutcome::quiet, false, FirstWindow::nothing},
      {false, RelaunchOutcome::panel, true, FirstWindow::panel},
      {false, RelaunchOutcome::none, true, FirstWindow::nothing},
      {false, RelaunchOutcome::none, false, FirstWindow::panel},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::choose_first_window(c.welcome, c.marker, c.login), c.first)
        << c.welcome << int(c.marker) << c.login;
}

}  // namespace
}  // namespace vesk::shelltest
