#include "tray/install_tray.h"
#include "auth/identity.h"
#include "engine/engine_view.h"
#include "support/file_text.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"
#include "tray_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesk::traytest {
namespace {

using platform::TrayIconEvent;
using test::file_text;

class InstallTrayTest : public TrayFrame {
 protected:
  void SetUp() override {
    TrayFrame::SetUp();
    ASSERT_TRUE(auth::save_identity(dir, auth::Identity{"m-1", "o-1"}));
    // An App without an item yet, as at start-up.
    fresh = std::make_shared<test::FakeApp>(dir, clock.get());
    fresh_panel = fresh->add_window("main");
    fresh_panel->set_monitor(platform::Monitor{0, 0, 1920, 1080, 1.0});
    ASSERT_TRUE(fresh->manage(engine));
  }
  std::shared_ptr<test::FakeApp> fresh;
  std::shared_ptr<test::FakeWindow> fresh_panel;
};

TEST_F(InstallTrayTest, MakesTheItemWiresItsHandlersAndStartsTheLoop) {
  ASSERT_FALSE(engine->moment.lock()->has_value());
  auto installed = tray::install_tray(fresh, engine, executor(), true);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fresh->tray_item("main"), *installed);
  EXPECT_TRUE(engine->moment.lock()->has_value()) << "a launch at login is a moment";

  auto specs = fresh->created_tray_items();
  ASSERT_EQ(specs.size(), 1u);
  const auto& spec = specs[0];
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Vesk");
  EXPECT_EQ(spec.state_words, "counting") << "a host reads the item's description as it registers";
  EXPECT_TRUE(spec.icon_is_template);
  EXPECT_EQ(spec.icon, tray::draw_icon_for(tray::normal_icon_key(false)));
  EXPECT_EQ(spec.menu, tray::build_tray_menu(engine::build_engine_view(*engine)));

  spec.on_menu_event("settings");
  EXPECT_TRUE(fresh_panel->visible());
  EXPECT_EQ(fresh->payloads_of("navigate"), std::vector<std::string>{"\"settings\""});
  fresh_panel->set_visible(false);
  spec.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up,
                                   shelltest::physical_rect(1000, 0, 30, 24)});
  EXPECT_TRUE(fresh_panel->visible());

  // The loop's first turn gives the item its title.
  auto item = std::dynamic_pointer_cast<test::FakeTrayItem>(*installed);
  EXPECT_TRUE(test::eventually([&] {
    fresh->drain_main();
    return !item->titles().empty();
  }));
  EXPECT_EQ(item->titles().front(), std::optional<std::string>("0h 02m"));
}

TEST_F(InstallTrayTest, TheIconThemePathHoldsEveryIconTheItemIsNamed) {
  ASSERT_TRUE(tray::install_tray(fresh, engine, executor(), false));
  const auto spec = fresh->created_tray_items().at(0);
  EXPECT_EQ(spec.icon_theme_path, *fresh->app_cache_dir() / "icons");
  EXPECT_EQ(spec.icon_name, "ai.vesk.desktop-symbolic");
  for (auto state : {tray::IconState::normal, tray::IconState::attention, tray::IconState::signed_out}) {
    for (bool dimmed : {false, true}) {
      const std::string name = tray::symbolic_icon_name(state, dimmed);
      EXPECT_TRUE(name.ends_with("-symbolic")) << name;
      // As GTK's search path finds loose icons, and as a theme's root holds them.
      for (const auto& file : {spec.icon_theme_path / (name + ".svg"),
                               spec.icon_theme_path / "hicolor" / "scalable" / "status" / (name + ".svg")})
        EXPECT_EQ(file_text(file), tray::symbolic_icon_svg(state, dimmed)) << file;
    }
  }
}

TEST_F(InstallTrayTest, IconsThatCannotBeWrittenLeaveTheItemWithItsImageAlone) {
  // A file where the folder would go.
  std::filesystem::create_directories(*fresh->app_cache_dir());
  std::ofstream(*fresh->app_cache_dir() / "icons") << "";
  ASSERT_TRUE(tray::install_tray(fresh, engine, executor(), false));
  const auto spec = fresh->created_tray_items().at(0);
  EXPECT_TRUE(spec.icon_name.empty());
  EXPECT_TRUE(spec.icon_theme_path.empty());
}

TEST_F(InstallTrayTest, AnItemThatCannotBeMadeEndsTheInstall) {
  ASSERT_TRUE(tray::install_tray(fresh, engine, executor(), false));
  auto again = tray::install_tray(fresh, engine, executor(), false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a menu-bar item \"main\" exists already");
}

}  // namespace
}  // namespace vesk::traytest
