#include "linux/browser/native_host_manifests.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/uuid.h"
#include "capture/browser_extension.h"
#include "linux/base/xdg_dirs.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <system_error>

namespace vesk::platform::linux_impl {

namespace fs = std::filesystem;

namespace {

// Where each browser read through our extension keeps its user data, below $XDG_CONFIG_HOME.
constexpr const char* kBrowserFolders[] = {"google-chrome",
                                           "google-chrome-beta",
                                           "google-chrome-unstable",
                                           "BraveSoftware/Brave-Browser",
                                           "BraveSoftware/Brave-Browser-Beta",
                                           "BraveSoftware/Brave-Browser-Nightly",
                                           "microsoft-edge",
                                           "microsoft-edge-beta",
                                           "microsoft-edge-dev"};

}  // namespace

std::vector<fs::path> browser_data_folders(const fs::path& config_home) {
  std::vector<fs::path> out;
  for (const char* sub : kBrowserFolders) out.push_back(config_home / sub);
  return out;
}

std::expected<fs::path, std::string> config_home() {
  if (auto dir = xdg_base_dir("XDG_CONFIG_HOME", ".config")) return *dir;
  return std::unexpected(std::string("browser hosts: no XDG_CONFIG_HOME and no HOME"));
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
  auto config = config_home();
  if (!config) return std::unexpected(config.error());
  if (!host.is_absolute()) return std::unexpected("browser hosts: the host's path is not absolute: " + host.string());

  const std::string text = native_host_manifest(host, origin);
  const std::string name = std::string(capture::kNativeHostName) + ".json";
  int written = 0;
  for (const fs::path& data : browser_data_folders(*config)) {
    // A browser that is not installed, or never ran, gets no folder of ours.
    std::error_code ec;
    if (!fs::is_directory(data, ec)) continue;
    const fs::path dir = data / "NativeMessagingHosts";
    const fs::path target = dir / name;
    if (auto current = read_file(target); current && *current == text) continue;
    fs::create_directory(dir, ec);
    if (ec) return std::unexpected(fmt::format("browser hosts: {}: {}", dir.string(), ec.message()));
    const fs::path tmp = temporary_sibling(target, new_uuid_v4().value_or(std::to_string(::getpid())));
    if (auto done = write_file_atomic(target, tmp, text); !done)
      return std::unexpected(fmt::format("browser hosts: {}: {}", target.string(), done.error().message));
    ++written;
  }
  return written;
}

namespace {

// A folder's monitor of direct children, which it owns.
struct FolderMonitor {
  GFileMonitor* monitor = nullptr;
  gulong handler = 0;
};

class GioBrowserFolderWatch final : public BrowserFolderWatch {
 public:
  GioBrowserFolderWatch(fs::path config_home, std::function<void()> appeared)
      : config_home_(std::move(config_home)), appeared_(std::move(appeared)) {
    watch(config_home_);
    // Brave's folders lie one level down, in a folder of their own that may be there already.
    for (const char* sub : kBrowserFolders)
      if (fs::path parent = fs::path(sub).parent_path(); !parent.empty()) {
        std::error_code ec;
        if (fs::is_directory(config_home_ / parent, ec)) watch(config_home_ / parent);
      }
  }

  ~GioBrowserFolderWatch() override {
    for (auto& [dir, m] : monitors_) {
      g_signal_handler_disconnect(m.monitor, m.handler);
      g_file_monitor_cancel(m.monitor);
      g_object_unref(m.monitor);
    }
  }

 private:
  void watch(const fs::path& dir) {
    if (monitors_.contains(dir)) return;
    GFile* file = g_file_new_for_path(dir.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
      logf("browser hosts: cannot watch {}: {}", dir.string(), error ? error->message : "no monitor");
      g_clear_error(&error);
      return;
    }
    monitors_[dir] = {monitor, g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), this)};
  }

  // What `path` is to us, below the config folder: a browser's folder, a folder that holds
  // some (Brave's), or nothing.
  enum class Kind { none, browser, holder };
  Kind kind_of(const fs::path& path) const {
    const fs::path rel = path.lexically_relative(config_home_);
    for (const char* sub : kBrowserFolders) {
      if (rel == sub) return Kind::browser;
      if (!fs::path(sub).parent_path().empty() && rel == fs::path(sub).parent_path()) return Kind::holder;
    }
    return Kind::none;
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<GioBrowserFolderWatch*>(data);
    GFile* arrived = nullptr;
    if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) arrived = file;
    if (event == G_FILE_MONITOR_EVENT_RENAMED) arrived = other;
    if (!arrived) return;
    char* path = g_file_get_path(arrived);
    if (!path) return;
    const fs::path appeared_path(path);
    g_free(path);
    const Kind kind = self->kind_of(appeared_path);
    if (kind == Kind::none) return;
    // A browser's folder may have been made with its holder, before the holder was watched.
    if (kind == Kind::holder) self->watch(appeared_path);
    self->appeared_();
  }

  const fs::path config_home_;
  const std::function<void()> appeared_;
  std::map<fs::path, FolderMonitor> monitors_;
};

}  // namespace

std::unique_ptr<BrowserFolderWatch> watch_browser_folders(const fs::path& config_home, std::function<void()> appeared) {
  return std::make_unique<GioBrowserFolderWatch>(config_home, std::move(appeared));
}

}  // namespace vesk::platform::linux_impl
