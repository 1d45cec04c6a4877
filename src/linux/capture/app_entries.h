// The installed applications' desktop entries, as the X11 path names a window by them: the
// entry of the toolkit's application id, else the one that claims the window's class. Read
// once, asked from memory, and read again only after the applications folders changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::platform::linux_impl {

// What naming a window takes of an entry: its desktop-file id (without ".desktop") and its
// Name in the member's language (none when the entry has no valid one).
struct AppEntry {
  std::string id;
  std::optional<std::string> name;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

class AppEntries {
 public:
  // The applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (their defaults when unset),
  // the first one's entries before the others'.
  AppEntries();
  ~AppEntries();
  AppEntries(const AppEntries&) = delete;
  AppEntries& operator=(const AppEntries&) = delete;

  // The entry of a window whose toolkit gives `app_id` (empty for none) and whose WM_CLASS is
  // `instance` and `wm_class`: the entry whose id is the application id; else the one whose
  // StartupWMClass, then whose id, is the instance or the class (exact before ASCII case
  // folded, an entry shown in menus before a NoDisplay one). Hidden entries are deleted ones.
  std::optional<AppEntry> for_window(std::string_view app_id, std::string_view instance, std::string_view wm_class);

  // Counts up whenever the folders were seen to change: what was named before may be named
  // otherwise now.
  std::uint64_t version();

  struct Loaded {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> startup_wm_class;
    bool shown = true;
  };

 private:
  void check_folders();
  void reload();
  std::optional<AppEntry> match(std::string_view app_id, std::string_view instance, std::string_view wm_class) const;

  const std::vector<std::filesystem::path> folders_;
  std::mutex mu_;
  int inotify_ = -1;
  bool stale_ = true;
  std::uint64_t version_ = 0;
  std::chrono::steady_clock::time_point loaded_at_;
  std::vector<Loaded> entries_;
  std::unordered_map<std::string, std::optional<AppEntry>> named_;
};

}  // namespace vesk::platform::linux_impl
