// The manifests that let the browsers start our native messaging host: one per browser, in
// the NativeMessagingHosts folder of its user data folder under $XDG_CONFIG_HOME, naming
// the bundle's host by its absolute path and our extension's origin as the only one allowed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

// The user data folders, under `config_home`, of Chrome and its channels, Brave and its
// channels, Edge and its channels, and Chromium.
std::vector<std::filesystem::path> browser_data_folders(const std::filesystem::path& config_home);

// The manifest text for the host at `host` (absolute) and the extension of `origin`.
std::string native_host_manifest(const std::filesystem::path& host, std::string_view origin);

// Writes the manifest into each browser's NativeMessagingHosts folder (made when missing)
// where it differs from what is there; how many were written. The first failure ends it.
[[nodiscard]] std::expected<int, std::string> register_native_host(const std::filesystem::path& host,
                                                                   std::string_view origin);

}  // namespace vesk::platform::linux_impl
