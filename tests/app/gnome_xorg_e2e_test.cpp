// The installed agent inside GNOME Shell on Xorg (an Xvfb display), as
// scripts/with-desktop-session gnome-xorg starts it, with our shell extension on, as a member
// who also logs in on Wayland has it: the X grab takes the panel's shortcut, the shell binds
// no key of ours.
#include "installed_agent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace vesk::test::e2e {
namespace {

constexpr const char* kUuid = "vesk@vesk.ai";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class GnomeXorg : public InstalledAgent {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VESK_GNOME_RELOGIN"), nullptr) << "run under scripts/with-desktop-session gnome-xorg";
    InstalledAgent::SetUp();
    use_session_home();
    fs::remove_all(data_dir_);
  }

  void TearDown() override {
    if (HasFailure()) {
      if (const char* log = std::getenv("VESK_GNOME_SHELL_LOG"))
        std::cerr << "GNOME Shell's log:\n" << read_file(log).value_or("(none)") << "\n";
    }
    InstalledAgent::TearDown();
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }

  static fs::path installed_extension() {
    return fs::path(env_or_empty("XDG_DATA_HOME")) / "gnome-shell" / "extensions" / kUuid;
  }

  static bool extension_loaded() {
    auto [rc, out] = run(
        {"gdbus", "introspect", "--session", "--dest", "org.gnome.Shell", "--object-path", "/ai/vesk/desktop/Shell"});
    return rc == 0 && out.find("ai.vesk.desktop.Shell") != std::string::npos;
  }

  // The extension as the agent installs it at a login on Wayland: the bundle's form for
  // shell 43, naming the installed agent, turned on; loaded at the next login.
  static void install_extension_from_a_wayland_login() {
    const fs::path bundled =
        fs::path(VESK_E2E_AGENT).parent_path().parent_path() / "Resources" / "gnome-shell" / "legacy";
    fs::create_directories(installed_extension());
    fs::copy(bundled, installed_extension(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(installed_extension() / "agent-executable") << fs::canonical(VESK_E2E_AGENT).string();
    ASSERT_EQ(
        run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", std::string("['") + kUuid + "']"}).first, 0);
    auto [rc, out] = run({env_or_empty("VESK_GNOME_RELOGIN")});
    ASSERT_EQ(rc, 0) << out;
  }
};

TEST_F(GnomeXorg, WithTheExtensionOnTheShortcutComesThroughTheXGrab) {
  install_extension_from_a_wayland_login();
  ASSERT_TRUE(wait_until(extension_loaded)) << "the shell did not load the extension";
  write_signed_in_member();
  start({"--autostart"});
  ASSERT_TRUE(sample().is_object()) << "the agent did not answer";
  ASSERT_FALSE(visible_window(kPanelTitle));

  ASSERT_EQ(run({"xdotool", "key", "alt+super+r"}).first, 0);
  ASSERT_TRUE(wait_until([&] { return visible_window(kPanelTitle).has_value(); })) << "the shortcut showed no panel";
  auto painted = run_script("main", R"(
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return 'painted';)");
  EXPECT_TRUE(painted && painted->ok);
  std::this_thread::sleep_for(1s);
  screenshot("gnome_xorg_panel_from_the_shortcut");
  EXPECT_TRUE(log_lines("panel shortcut").empty()) << log_lines("panel shortcut").front();
}

}  // namespace
}  // namespace vesk::test::e2e
