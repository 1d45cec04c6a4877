#include "webui/app_context.h"

#include "base/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vesk::webui;

TEST(AppConfig, IdentityPolicyAndPluginSection) {
  AppConfig config = make_app_config();
  EXPECT_EQ(config.identity.product_name, "Vesk");
  EXPECT_EQ(config.identity.version, vesk::kProductVersion);
  EXPECT_EQ(config.identity.identifier, "ai.vesk.desktop");
  EXPECT_EQ(config.content_security_policy, "default-src 'self'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(config.content_security_policy.size(), 52u);
  auto plugins = nlohmann::json::parse(config.plugins_json);
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_EQ(plugins["updater"].size(), 1u);
  EXPECT_EQ(plugins["updater"]["pubkey"], std::string(updater_pubkey()));
}

TEST(AppConfig, TheOneWindowIsTheHiddenPanel) {
  AppConfig config = make_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& panel = config.windows[0];
  EXPECT_EQ(panel.label, "main");
  EXPECT_TRUE(panel.create_at_start);
  EXPECT_EQ(panel.url, "index.html");
  EXPECT_EQ(panel.title, "Vesk");
  EXPECT_EQ(panel.width, 360);
  EXPECT_EQ(panel.height, 540);
  EXPECT_FALSE(panel.resizable);
  EXPECT_TRUE(panel.transparent);
  EXPECT_FALSE(panel.visible);
  EXPECT_FALSE(panel.decorations);
  EXPECT_TRUE(panel.always_on_top);
  EXPECT_TRUE(panel.visible_on_all_workspaces);
  EXPECT_TRUE(panel.skip_taskbar);
  EXPECT_TRUE(panel.accept_first_mouse);
}

TEST(AppConfig, PackageVersionIsParsed) {
  auto package = make_package_info();
  ASSERT_TRUE(package);
  EXPECT_EQ(package->name, "Vesk");
  EXPECT_EQ(package->version, (vesk::updater::SemVer{0, 8, 0, {}, {}}));
  EXPECT_EQ(package->authors, "Dornwell");
  EXPECT_EQ(package->crate_name, "vesk-desktop");
}

TEST(SemanticVersionText, ValidAndInvalid) {
  struct Case {
    const char* text;
    bool valid;
    vesk::updater::SemVer version;
  } cases[] = {
      {"0.8.0", true, {0, 8, 0, {}, {}}},
      {"1.12.304", true, {1, 12, 304, {}, {}}},
      {"1.0.0-rc.1+build.7", true, {1, 0, 0, {"rc", "1"}, {"build", "7"}}},
      {"1.0.0+x-y", true, {1, 0, 0, {}, {"x-y"}}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1..0", false, {}},
      {"v1.0.0", false, {}},
      {"", false, {}},
      {"1.0.x", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = vesk::updater::parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

TEST(DefaultWindowIcon, ThirtyTwoSquareRgbaWithTheMark) {
  WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0) << "corner outside the rounded square";
  const std::uint8_t* dark = px(16, 3);
  EXPECT_EQ(dark[3], 255);
  EXPECT_LT(dark[0] + dark[1] + dark[2], 120);
  const std::uint8_t* lime = px(9, 16);
  EXPECT_GT(lime[1], 200);
  EXPECT_LT(lime[2], 120);
  const std::uint8_t* cream = px(22, 16);
  EXPECT_GT(cream[0], 200);
  EXPECT_GT(cream[2], 170);
}

TEST(Context, BuildsEveryPart) {
  auto context = build_context(EmbeddedAssetTable{});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->permissions.entries().size(), 93u);
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context->package.version.minor, 8u);
}

// The page reads the words of the desktop the agent runs on before its own script.
TEST(AppConfig, PagesGetThePlatformWordsOfThisSession) {
  AppConfig config = make_app_config();
  EXPECT_EQ(config.platform_words, vesk::platform_words());
  config.platform_words = vesk::platform_words_for("XFCE");
  EXPECT_EQ(page_config_script(config),
            "Object.defineProperty(window, \"__VESK_CONFIG__\", {value: Object.freeze({\"device\":\"computer\","
            "\"place\":\"the panel\",\"corner\":\"at the top right\"}), writable: false, configurable: false});");
}

}  // namespace
