// Our GNOME Shell extension for the member: its files copied from the bundle into the
// member's extensions folder, and the shell's setting that turns it on, written once, at the
// first install. After that the member decides: an extension turned off in the Extensions
// app stays off, one removed stays removed.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

// The extension's two forms in the bundle: legacy imports for shell 43 and 44, ES modules
// from 45.
enum class ExtensionForm { legacy, modules };

// The form for the shell of this version ("43.9", "45.beta"); none for a shell older than 43
// or a version that cannot be read.
std::optional<ExtensionForm> extension_form(std::string_view shell_version);

// The files of one form, as the shell reads them: the script, its metadata and its settings
// (the panel's key binding) compiled into schemas/.
inline constexpr std::array<const char*, 4> kExtensionFiles = {
    "metadata.json", "extension.js", "schemas/gschemas.compiled", "schemas/ai.vesk.desktop.shell.gschema.xml"};
// Written beside them: the path of the agent's executable, the only process the extension
// answers.
inline constexpr const char* kExtensionAgentFile = "agent-executable";
// In the agent's data folder once the extension was installed and turned on for the member.
inline constexpr const char* kExtensionInstalledMarker = "gnome-extension-installed";

// `data_home`/gnome-shell/extensions/UUID.
std::filesystem::path extension_dir(const std::filesystem::path& data_home);

// Copies the form's files from `bundled` (the bundle's Contents/Resources/gnome-shell) to
// the extension's folder under `data_home`, replacing an older copy, and names `executable`
// as the agent. Whether anything changed. A file the bundle lacks fails with its path.
std::expected<bool, std::string> install_extension_files(const std::filesystem::path& bundled,
                                                         const std::filesystem::path& data_home, ExtensionForm form,
                                                         const std::filesystem::path& executable);

// What a start does with the extension: install it and turn it on (the first time), bring
// its files up to date and leave the settings to the member, or nothing (the member removed it).
enum class ExtensionStep { first_install, update_files, removed_by_member };
ExtensionStep extension_step(bool installed_before, bool files_present);

// Adds the extension to the `enabled` list the shell keeps; the list unchanged when it is
// there already.
std::vector<std::string> with_extension_enabled(std::vector<std::string> enabled);

// Whether the shell runs the extension by these settings: on in `enabled`, not in
// `disabled`, and user extensions not switched off as a whole.
bool extension_on(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled,
                  bool user_extensions_disabled);

// What the member goes without while the extension is off, as the log says it.
inline constexpr std::string_view kWithoutExtension =
    "the front app of native Wayland windows is unknown, and the panel shortcut works only while an X window has "
    "focus";

}  // namespace vesk::platform::linux_impl
