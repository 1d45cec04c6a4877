#include "linux/capture/gnome_extension_install.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "linux/base/own_bundle.h"
#include "linux/base/session_desktop.h"
#include "linux/capture/gnome_extension_focus.h"
#include "linux/capture/logind.h"
#include "platform/capture.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` to `to` unless it holds it already; beside the file, then renamed over it,
// so the shell never reads half a file. Whether it changed.
std::expected<bool, std::string> put_file(const fs::path& to, const std::string& text) {
  if (read_whole(to) == text) return false;
  const fs::path partial = fs::path(to).concat(".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return std::unexpected(fmt::format("{}: cannot write", partial.string()));
  }
  std::error_code ec;
  fs::rename(partial, to, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", to.string(), ec.message()));
  return true;
}

// The running shell's version, from its own object on the session bus.
std::optional<std::string> shell_version(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kGnomeShellName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> version;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) version = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// The shell's own settings; null (logged) where they are not installed.
GSettings* shell_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) {
    log_line("gnome shell extension: the shell's settings are not installed");
    return nullptr;
  }
  g_settings_schema_unref(schema);
  return g_settings_new("org.gnome.shell");
}

std::vector<std::string> read_list(GSettings* settings, const char* key) {
  std::vector<std::string> out;
  gchar** items = g_settings_get_strv(settings, key);
  for (gchar** i = items; i && *i; ++i) out.emplace_back(*i);
  g_strfreev(items);
  return out;
}

// Turns the extension on as the shell's own switch does, but for `disabled-extensions`:
// what the member switched off there stays off.
void enable_extension(GSettings* settings) {
  const std::vector<std::string> enabled = read_list(settings, "enabled-extensions");
  const std::vector<std::string> now = with_extension_enabled(enabled);
  if (now == enabled) return;
  std::vector<const gchar*> items;
  for (const auto& s : now) items.push_back(s.c_str());
  items.push_back(nullptr);
  if (!g_settings_set_strv(settings, "enabled-extensions", items.data()))
    log_line("gnome shell extension: enabled-extensions not writable");
  g_settings_sync();
}

bool extension_on_now(GSettings* settings) {
  return extension_on(read_list(settings, "enabled-extensions"), read_list(settings, "disabled-extensions"),
                      g_settings_get_boolean(settings, "disable-user-extensions"));
}

}  // namespace

std::optional<ExtensionForm> extension_form(std::string_view shell_version) {
  int major = 0;
  const char* end = shell_version.data() + shell_version.size();
  auto [ptr, ec] = std::from_chars(shell_version.data(), end, major);
  if (ec != std::errc{} || ptr == shell_version.data() || (ptr != end && *ptr != '.')) return std::nullopt;
  if (major < 43) return std::nullopt;
  return major < 45 ? ExtensionForm::legacy : ExtensionForm::modules;
}

fs::path extension_dir(const fs::path& data_home) {
  return data_home / "gnome-shell" / "extensions" / kShellExtensionUuid;
}

std::expected<bool, std::string> install_extension_files(const fs::path& bundled, const fs::path& data_home,
                                                         ExtensionForm form, const fs::path& executable) {
  const fs::path from = bundled / (form == ExtensionForm::legacy ? "legacy" : "modules");
  // Every file read before one is written: a bundle that lacks one leaves no half extension.
  std::vector<std::string> texts;
  for (const char* name : kExtensionFiles) {
    std::optional<std::string> text = read_whole(from / name);
    if (!text) return std::unexpected(fmt::format("the bundle lacks {}", (from / name).string()));
    texts.push_back(std::move(*text));
  }
  const fs::path to = extension_dir(data_home);
  std::error_code ec;
  fs::create_directories(to / "schemas", ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", to.string(), ec.message()));
  bool changed = false;
  for (std::size_t i = 0; i < kExtensionFiles.size(); ++i) {
    auto put = put_file(to / kExtensionFiles[i], texts[i]);
    if (!put) return std::unexpected(put.error());
    changed = changed || *put;
  }
  auto put = put_file(to / kExtensionAgentFile, executable.native());
  if (!put) return std::unexpected(put.error());
  return changed || *put;
}

ExtensionStep extension_step(bool installed_before, bool files_present) {
  if (!installed_before) return ExtensionStep::first_install;
  return files_present ? ExtensionStep::update_files : ExtensionStep::removed_by_member;
}

std::vector<std::string> with_extension_enabled(std::vector<std::string> enabled) {
  if (std::find(enabled.begin(), enabled.end(), kShellExtensionUuid) == enabled.end())
    enabled.emplace_back(kShellExtensionUuid);
  return enabled;
}

bool extension_on(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled,
                  bool user_extensions_disabled) {
  auto has = [](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), kShellExtensionUuid) != list.end();
  };
  return !user_extensions_disabled && has(enabled) && !has(disabled);
}

}  // namespace vesk::platform::linux_impl

namespace vesk::platform {

void install_desktop_extension(const std::filesystem::path& app_data_dir) {
  using namespace linux_impl;
  if (!linux_impl::session_desktop().gnome_on_wayland()) return;
  const auto own = own_executable();
  const std::optional<fs::path> resources = bundle_resources();
  if (!own || !resources) return;
  const fs::path& executable = *own;
  std::error_code ec;
  const fs::path data_home = g_get_user_data_dir();
  const fs::path marker = app_data_dir / kExtensionInstalledMarker;
  const ExtensionStep step = extension_step(fs::exists(marker, ec), fs::exists(extension_dir(data_home), ec));
  if (step == ExtensionStep::removed_by_member) {
    logf("gnome shell extension: removed, not installed again; without it {}", kWithoutExtension);
    return;
  }
  GDBusConnection* bus = open_bus(G_BUS_TYPE_SESSION);
  std::optional<std::string> version = bus ? shell_version(bus) : std::nullopt;
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (!version) {
    log_line("gnome shell extension: the shell's version is unknown; not installed");
    return;
  }
  std::optional<ExtensionForm> form = extension_form(*version);
  if (!form) {
    logf("gnome shell extension: shell {} is too old; not installed", *version);
    return;
  }
  const fs::path bundled = *resources / "gnome-shell";
  auto installed = install_extension_files(bundled, data_home, *form, executable);
  if (!installed) {
    logf("gnome shell extension: cannot be installed: {}; without it {}", installed.error(), kWithoutExtension);
    return;
  }
  GSettings* settings = shell_settings();
  if (!settings) return;
  if (step == ExtensionStep::first_install) {
    enable_extension(settings);
    if (auto made = ensure_private_dir(app_data_dir); !made)
      logf("gnome shell extension: {}: {}", app_data_dir.string(), made.error());
    else if (auto written = write_file_atomic(marker, temporary_sibling(marker), "1"); !written)
      logf("gnome shell extension: {}: {}", marker.string(), written.error().message);
  }
  if (!extension_on_now(settings))
    logf("gnome shell extension: turned off in Extensions; without it {}", kWithoutExtension);
  g_object_unref(settings);
}

}  // namespace vesk::platform
