#include "linux/native_host_manifests.h"

#include "base/atomic_file.h"
#include "base/uuid.h"
#include "capture/browser_extension.h"

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

std::vector<fs::path> browser_data_folders(const fs::path& config_home) {
  std::vector<fs::path> out;
  for (const char* sub :
       {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "BraveSoftware/Brave-Browser",
        "BraveSoftware/Brave-Browser-Beta", "BraveSoftware/Brave-Browser-Nightly", "microsoft-edge",
        "microsoft-edge-beta", "microsoft-edge-dev", "chromium"})
    out.push_back(config_home / sub);
  return out;
}

std::string native_host_manifest(const fs::path& host, std::string_view origin) {
  nlohmann::ordered_json m;
  m["name"] = capture::kNativeHostName;
  m["description"] = "Vesk";
  m["path"] = host.string();
  m["type"] = "stdio";
  m["allowed_origins"] = nlohmann::ordered_json::array({std::string(origin)});
  return m.dump(2) + "\n";
}

std::expected<int, std::string> register_native_host(const fs::path& host, std::string_view origin) {
  fs::path config_home;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/')
    config_home = value;
  else if (const char* home = std::getenv("HOME"); home && *home == '/')
    config_home = fs::path(home) / ".config";
  else
    return std::unexpected(std::string("browser hosts: no XDG_CONFIG_HOME and no HOME"));
  if (!host.is_absolute()) return std::unexpected("browser hosts: the host's path is not absolute: " + host.string());

  const std::string text = native_host_manifest(host, origin);
  const std::string name = std::string(capture::kNativeHostName) + ".json";
  int written = 0;
  for (const fs::path& data : browser_data_folders(config_home)) {
    const fs::path dir = data / "NativeMessagingHosts";
    const fs::path target = dir / name;
    if (auto current = read_file(target); current && *current == text) continue;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("browser hosts: {}: {}", dir.string(), ec.message()));
    const fs::path tmp = temporary_sibling(target, new_uuid_v4().value_or(std::to_string(::getpid())));
    if (auto done = write_file_atomic(target, tmp, text); !done)
      return std::unexpected(fmt::format("browser hosts: {}: {}", target.string(), done.error().message));
    ++written;
  }
  return written;
}

}  // namespace vesk::platform::linux_impl
