// What the engine needs of the desktop shell: the application data folder and the
// events it sends to the web views. The shell gives its own subclass.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::engine {

// The bundle identifier that names the data folder.
inline constexpr std::string_view kBundleId = "ai.vesk.desktop";

// $XDG_DATA_HOME/ai.vesk.desktop, or ~/.local/share/ai.vesk.desktop when XDG_DATA_HOME
// is unset, empty or relative. Fails when neither gives an absolute folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_app_data_dir();

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() const {
    return resolve_app_data_dir();
  }
  // Sends `event` with the JSON text `payload` to every web view; nothing here.
  virtual void emit(std::string_view event, std::string_view payload) {
    (void)event;
    (void)payload;
  }
};

}  // namespace vesk::engine
