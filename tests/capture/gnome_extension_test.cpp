// The app of a window as our GNOME Shell extension describes it, and the extension's install.
#include "linux/gnome_extension.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace vesk::platform::linux_impl {
namespace {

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
       {"org.gnome.TextEditor.desktop", "org.gnome.TextEditor", "org.gnome.TextEditor", "notes", 77, "wayland"},
       AppIdentity{"org.gnome.texteditor", "Text Editor"}},
      {"no desktop file matched: the shell's window:N names none, the app id stands in",
       {"window:12", "org.example.Tool", "tool", "t", 78, "wayland"},
       AppIdentity{"org.example.tool", "tool"}},
      {"an X window with a class only", {"window:3", "", "XTerm", "xterm", 9, "x11"}, AppIdentity{"xterm", "XTerm"}},
      {"a blank entry name falls back to the class",
       {"blank.name.desktop", "", "blank", "", 9, "wayland"},
       AppIdentity{"blank.name", "blank"}},
      {"the agent's own process",
       {"org.other.App.desktop", "", "other", "Vesk", kAgentPid, "wayland"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"a window with the agent's app id",
       {"window:4", "ai.vesk.desktop", "vesk", "Vesk", 5, "x11"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"the agent's desktop file",
       {"ai.vesk.desktop.desktop", "", "", "", 5, "wayland"},
       AppIdentity{"ai.vesk.desktop", "Vesk"}},
      {"nothing has focus", {}, nullopt},
      {"a window that names no app", {"window:7", "", "", "Untitled", 31, "wayland"}, nullopt},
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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ShellExtension, InstallsTheFormOnceAndReplacesAnOlderCopy) {
  test::TempFolder bundle, data;
  for (const char* form : {"legacy", "modules"}) {
    std::filesystem::create_directories(bundle.path() / form / "schemas");
    std::ofstream(bundle.path() / form / "metadata.json") << "{\"form\": \"" << form << "\"}";
    std::ofstream(bundle.path() / form / "extension.js") << "// " << form;
    std::ofstream(bundle.path() / form / "schemas/gschemas.compiled") << "compiled " << form;
    std::ofstream(bundle.path() / form / "schemas/ai.vesk.desktop.shell.gschema.xml") << "<schemalist/>";
  }
  const auto dir = data.path() / "gnome-shell" / "extensions" / kShellExtensionUuid;

  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::legacy), true);
  EXPECT_EQ(read_text(dir / "extension.js"), "// legacy");
  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::legacy), false);

  // The shell was upgraded: the other form replaces the copy.
  EXPECT_EQ(install_extension_files(bundle.path(), data.path(), ExtensionForm::modules), true);
  EXPECT_EQ(read_text(dir / "extension.js"), "// modules");
  EXPECT_EQ(read_text(dir / "metadata.json"), "{\"form\": \"modules\"}");
  // The key binding's settings come along.
  EXPECT_EQ(read_text(dir / "schemas/gschemas.compiled"), "compiled modules");
  EXPECT_FALSE(std::filesystem::exists(dir / "extension.js.part"));

  // A bundle without the files is an error, not an empty extension.
  test::TempFolder empty;
  EXPECT_FALSE(install_extension_files(empty.path(), data.path(), ExtensionForm::legacy).has_value());
}

}  // namespace
}  // namespace vesk::platform::linux_impl
