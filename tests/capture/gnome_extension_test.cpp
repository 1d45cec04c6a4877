// The app of a window as our GNOME Shell extension describes it, and the extension's install.
#include "linux/capture/gnome_extension_focus.h"
#include "linux/capture/gnome_extension_install.h"

#include "support/file_text.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vesk::platform::linux_impl {
namespace {

using vesk::test::file_text;

using capture::AppIdentity;
using std::nullopt;

constexpr pid_t kAgentPid = 4242;

TEST(ShellWindowApp, TakesTheDesktopFileThenTheAppIdThenTheClass) {
  const std::map<std::string, std::string> entries{{"org.gnome.TextEditor", "Text Editor"}, {"blank.name", " "}};
  const EntryNameLookup lookup = [&](const std::string& id) -> std::optional<std::string> {
    auto found = entries.find(id);
    if (found == entries.end()) return nullopt;
    return found->second;
  };
  struct Case {
    const char* label;
    ShellWindow window;
    std::optional<AppIdentity> want;
  } cases[] = {
      {"native window with an installed entry",
       {"org.gnome.TextEditor.desktop", "org.gnome.TextEditor", "org.gnome.TextEditor", 77, "wayland"},
       AppIdentity{"org.gnome.texteditor", "Text Editor"}},
      {"no desktop file matched: the shell's window:N names none, the app id stands in",
       {"window:12", "org.example.Tool", "tool", 78, "wayland"},
       AppIdentity{"org.example.tool", "tool"}},
      {"an X window with a class only", {"window:3", "", "XTerm", 9, "x11"}, AppIdentity{"xterm", "XTerm"}},
      {"a blank entry name falls back to the class",
       {"blank.name.desktop", "", "blank", 9, "wayland"},
       AppIdentity{"blank.name", "blank"}},
      {"the agent's own process",
       {"org.other.App.desktop", "", "other", kAgentPid, "wayland"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"a window with the agent's app id",
       {"window:4", "ai.vesk.desktop", "vesk", 5, "x11"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"the agent's desktop file",
       {"ai.vesk.desktop.desktop", "", "", 5, "wayland"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"nothing has focus", {}, nullopt},
      {"a window that names no app", {"window:7", "", "", 31, "wayland"}, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_window_app(c.window, kAgentPid, lookup), c.want) << c.label;
}

TEST(ShellExtension, FormByShellVersion) {
  struct Case {
    const char* version;
    std::optional<ExtensionForm> want;
  } cases[] = {
      {"43.9", ExtensionForm::legacy},
      {"44", ExtensionForm::legacy},
      {"44.10", ExtensionForm::legacy},
      {"45.beta", ExtensionForm::modules},
      {"48.2", ExtensionForm::modules},
      {"42.9", nullopt},
      {"", nullopt},
      {"x45", nullopt},
      {"45x", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_form(c.version), c.want) << c.version;
}

TEST(ShellExtension, EnablingKeepsTheListAndAddsOnce) {
  const std::vector<std::string> others{"ubuntu-appindicators@ubuntu.com"};
  const auto once = with_extension_enabled(others);
  EXPECT_EQ(once, (std::vector<std::string>{"ubuntu-appindicators@ubuntu.com", kShellExtensionUuid}));
  EXPECT_EQ(with_extension_enabled(once), once);
}

void write_bundle(const std::filesystem::path& bundle) {
  for (const char* form : {"legacy", "modules"}) {
    std::filesystem::create_directories(bundle / form / "schemas");
    std::ofstream(bundle / form / "metadata.json") << "{\"form\": \"" << form << "\"}";
    std::ofstream(bundle / form / "extension.js") << "// " << form;
    std::ofstream(bundle / form / "schemas/gschemas.compiled") << "compiled " << form;
    std::ofstream(bundle / form / "schemas/ai.vesk.desktop.shell.gschema.xml") << "<schemalist/>";
  }
}

TEST(ShellExtension, InstallsTheFormOnceAndReplacesAnOlderCopy) {
  test::TempFolder bundle, data;
  write_bundle(bundle.path());
  const auto dir = extension_dir(data.path());
  EXPECT_EQ(dir, data.path() / "gnome-shell" / "extensions" / kShellExtensionUuid);
  const std::filesystem::path agent = "/opt/100% sure/Vesk.app/Contents/MacOS/vesk";

  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::legacy, agent), true);
  EXPECT_EQ(file_text(dir / "extension.js"), "// legacy");
  // The only process the extension answers, byte for byte as /proc names it.
  EXPECT_EQ(file_text(dir / kExtensionAgentFile), agent.string());
  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::legacy, agent), false);

  // The shell was upgraded: the other form replaces the copy.
  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::modules, agent), true);
  EXPECT_EQ(file_text(dir / "extension.js"), "// modules");
  EXPECT_EQ(file_text(dir / "metadata.json"), "{\"form\": \"modules\"}");
  // The key binding's settings come along.
  EXPECT_EQ(file_text(dir / "schemas/gschemas.compiled"), "compiled modules");
  EXPECT_FALSE(std::filesystem::exists(dir / "extension.js.part"));

  // The bundle moved: the extension answers the new place.
  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::modules, "/elsewhere/vesk"), true);
  EXPECT_EQ(file_text(dir / kExtensionAgentFile), "/elsewhere/vesk");
}

// A bundle that lacks a file says which, and leaves no half extension that the shell would
// load and fail on.
TEST(ShellExtension, ABundleWithoutAFileNamesItAndInstallsNothing) {
  test::TempFolder bundle, data;
  write_bundle(bundle.path());
  std::filesystem::remove(bundle.path() / "legacy" / "schemas/gschemas.compiled");
  auto installed = install_extension_files(bundle.path(), data.path(), ExtensionForm::legacy, "/x/vesk");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "the bundle lacks " + (bundle.path() / "legacy" / "schemas/gschemas.compiled").string());
  EXPECT_FALSE(std::filesystem::exists(extension_dir(data.path())));
}

// Turned on once, at the first install; later the member's settings stand.
TEST(ShellExtension, TheFirstInstallAloneTurnsItOn) {
  EXPECT_EQ(extension_step(false, false), ExtensionStep::first_install);
  // An earlier version's copy, before the agent remembered its install.
  EXPECT_EQ(extension_step(false, true), ExtensionStep::first_install);
  EXPECT_EQ(extension_step(true, true), ExtensionStep::update_files);
  EXPECT_EQ(extension_step(true, false), ExtensionStep::removed_by_member);

  const std::vector<std::string> ours{kShellExtensionUuid}, none{};
  struct Case {
    const char* label;
    std::vector<std::string> enabled, disabled;
    bool all_off;
    bool on;
  } cases[] = {
      {"enabled", ours, none, false, true},
      {"turned off in Extensions", none, ours, false, false},
      {"in both lists: the shell takes it as off", ours, ours, false, false},
      {"never enabled", none, none, false, false},
      {"user extensions off as a whole", ours, none, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_on(c.enabled, c.disabled, c.all_off), c.on) << c.label;
}

// What the extension says comes from another program's strings: a field of another type is
// missing, and a text of megabytes is cut where the X server's path cuts.
TEST(ShellWindowRecord, TypesAreCheckedAndTextsCapped) {
  const std::string huge(8 * 1024 * 1024, 'a');
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "desktop-file-id", g_variant_new_string(huge.c_str()));
  g_variant_builder_add(&b, "{sv}", "app-id", g_variant_new_int32(7));
  g_variant_builder_add(&b, "{sv}", "wm-class", g_variant_new_string("XTerm"));
  g_variant_builder_add(&b, "{sv}", "pid", g_variant_new_string("12"));
  GVariant* dict = g_variant_ref_sink(g_variant_builder_end(&b));
  auto window = parse_shell_window(dict);
  g_variant_unref(dict);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->desktop_file_id.size(), kMaxWindowText);
  EXPECT_EQ(window->app_id, "");
  EXPECT_EQ(window->wm_class, "XTerm");
  EXPECT_EQ(window->pid, 0);

  GVariant* other = g_variant_ref_sink(g_variant_new("(s)", "a{sv}"));
  EXPECT_FALSE(parse_shell_window(other));
  g_variant_unref(other);
  EXPECT_FALSE(parse_shell_window(nullptr));
}

TEST(ShellWindowRecord, ACutEndsBeforeAHalfCharacter) {
  // "é" is two bytes: one such at the limit does not fit whole.
  const std::string text = std::string(kMaxWindowText - 1, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(capped_window_text(text), std::string(kMaxWindowText - 1, 'a'));
  EXPECT_EQ(capped_window_text("short"), "short");
  const std::string exact(kMaxWindowText, 'b');
  EXPECT_EQ(capped_window_text(exact), exact);
}

}  // namespace
}  // namespace vesk::platform::linux_impl
