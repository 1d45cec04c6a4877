// Starting the app at login: the start-at-login plug-in's launch-agent item, and the
// system's own registration of the app (an app service), which this desktop does not have.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {

using LoginItemResult = std::expected<void, std::string>;

// An item the desktop session reads at login, starting the executable with "--autostart".
class LaunchAgent {
 public:
  virtual ~LaunchAgent() = default;
  [[nodiscard]] virtual LoginItemResult enable() = 0;
  // Removing an item that is not there succeeds.
  [[nodiscard]] virtual LoginItemResult disable() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The app-service statuses: 0 not registered, 1 enabled, 2 waits for the member's approval,
// 3 not found; -1 when the service cannot be reached.
inline constexpr std::int32_t kAppServiceUnreachable = -1;
inline constexpr std::int32_t kAppServiceEnabled = 1;
inline constexpr std::int32_t kAppServiceRequiresApproval = 2;

class AppService {
 public:
  virtual ~AppService() = default;
  virtual bool available() const = 0;
  virtual std::int32_t status() const = 0;
  // Registers (true) or unregisters (false) the app.
  [[nodiscard]] virtual LoginItemResult register_app(bool enable) = 0;
};

// No desktop here registers apps as login items: never available, status -1.
class NoAppService final : public AppService {
 public:
  bool available() const override { return false; }
  std::int32_t status() const override { return kAppServiceUnreachable; }
  LoginItemResult register_app(bool) override { return std::unexpected(std::string("SMAppService is not available")); }
};

struct LaunchAgentSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments{"--autostart"};
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/ai.vesk.desktop.desktop (the folder
// is looked up at each call).
std::shared_ptr<LaunchAgent> make_launch_agent(LaunchAgentSpec spec);

}  // namespace vesk::platform
