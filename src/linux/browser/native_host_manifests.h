// The manifests that let the browsers start our native messaging host: one per browser that
// is there, in the NativeMessagingHosts folder of its user data folder under
// $XDG_CONFIG_HOME, naming the bundle's host by its absolute path and our extension's origin
// as the only one allowed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::linux_impl {

// The user data folders, under `config_home`, of the browsers read through our extension:
// Chrome, Brave and Edge, each with its channels.
std::vector<std::filesystem::path> browser_data_folders(const std::filesystem::path& config_home);

// $XDG_CONFIG_HOME, or else ~/.config; an error text when neither is an absolute path.
std::expected<std::filesystem::path, std::string> config_home();

// The manifest text for the host at `host` (absolute) and the extension of `origin`.
std::string native_host_manifest(const std::filesystem::path& host, std::string_view origin);

// Writes the manifest into the NativeMessagingHosts folder (made when missing) of each of
// those browsers whose user data folder is there, where it differs from what is there; how
// many were written. The first failure ends it.
[[nodiscard]] std::expected<int, std::string> register_native_host(const std::filesystem::path& host,
                                                                   std::string_view origin);

// Watches `config_home` for a user data folder of those browsers that appears later (a
// browser installed, or run for the first time) and calls `appeared` then, on the main
// context that was the thread's default when the watch began. Ends with the object.
class BrowserFolderWatch {
 public:
  virtual ~BrowserFolderWatch() = default;
};
std::unique_ptr<BrowserFolderWatch> watch_browser_folders(const std::filesystem::path& config_home,
                                                          std::function<void()> appeared);

}  // namespace vesk::platform::linux_impl
