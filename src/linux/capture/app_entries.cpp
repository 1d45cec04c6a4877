#include "linux/capture/app_entries.h"

#include "linux/base/xdg_dirs.h"

#include <gio/gdesktopappinfo.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

namespace vesk::platform::linux_impl {
namespace fs = std::filesystem;

namespace {

// Where the folders cannot be watched, they are read again after this long.
constexpr auto kRereadUnwatched = std::chrono::minutes(1);
// The answers kept; a program that makes up classes on end cannot grow them without bound.
constexpr std::size_t kMaxNamed = 4096;
constexpr std::string_view kSuffix = ".desktop";
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::vector<fs::path> applications_folders() {
  std::vector<fs::path> out;
  if (auto home = xdg_base_dir("XDG_DATA_HOME", ".local/share")) out.push_back(*home);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Relative entries are not part of the search path.
    if (dir.starts_with('/')) out.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  for (auto& dir : out) dir /= "applications";
  return out;
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::optional<std::string> owned(char* text) {
  std::optional<std::string> out;
  if (text) out = text;
  g_free(text);
  return out;
}

// The entry in `file` with the rules GLib applies to every reader of it (the start group, the
// type, TryExec and Exec on PATH); none for an entry no desktop would offer, or a deleted
// (Hidden) one.
std::optional<AppEntries::Loaded> load_entry(const fs::path& file, std::string id) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return std::nullopt;
  std::optional<AppEntries::Loaded> out;
  if (!g_desktop_app_info_get_is_hidden(info)) {
    out.emplace();
    out->id = std::move(id);
    // Absent when missing or not valid UTF-8 (GLib would call it "Unnamed").
    out->name = owned(g_desktop_app_info_get_locale_string(info, "Name"));
    if (const char* wm_class = g_desktop_app_info_get_startup_wm_class(info)) out->startup_wm_class = wm_class;
    out->shown = !g_desktop_app_info_get_nodisplay(info);
  }
  g_object_unref(info);
  return out;
}

// The desktop-file id of `file` under `folder`: its path below the folder, "/" as "-".
std::string entry_id(const fs::path& folder, const fs::path& file) {
  std::string id = file.lexically_relative(folder).generic_string();
  id.resize(id.size() - kSuffix.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

}  // namespace

AppEntries::AppEntries() : folders_(applications_folders()) {}

AppEntries::~AppEntries() {
  if (inotify_ >= 0) close(inotify_);
}

std::uint64_t AppEntries::version() {
  std::lock_guard lock(mu_);
  check_folders();
  return version_;
}

std::optional<AppEntry> AppEntries::for_window(std::string_view app_id, std::string_view instance,
                                               std::string_view wm_class) {
  std::lock_guard lock(mu_);
  check_folders();
  if (stale_) reload();
  std::string key;
  for (std::string_view part : {app_id, instance, wm_class}) {
    key += part;
    key += '\0';
  }
  if (auto kept = named_.find(key); kept != named_.end()) return kept->second;
  if (named_.size() >= kMaxNamed) named_.clear();
  return named_.emplace(std::move(key), match(app_id, instance, wm_class)).first->second;
}

// mu_ held. Any event of a watched folder counts: a few needless reads cost less than
// telling which file was an entry.
void AppEntries::check_folders() {
  bool changed = false;
  if (inotify_ >= 0) {
    alignas(inotify_event) char events[4096];
    while (read(inotify_, events, sizeof events) > 0) changed = true;
  } else {
    changed = std::chrono::steady_clock::now() - loaded_at_ >= kRereadUnwatched;
  }
  if (changed && !stale_) {
    stale_ = true;
    ++version_;
  }
}

// mu_ held. The watches come before the reading, so a change while reading is seen next time.
void AppEntries::reload() {
  if (inotify_ >= 0) close(inotify_);
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  bool watched = inotify_ >= 0;
  auto watch = [&](const fs::path& dir) {
    if (inotify_ >= 0 && inotify_add_watch(inotify_, dir.c_str(), kFolderEvents) < 0) watched = false;
  };
  entries_.clear();
  named_.clear();
  // An id seen once is taken: a later folder's entry of the same id is hidden behind it,
  // even behind a deleted (Hidden) or unusable one, as the desktops read them.
  std::set<std::string> seen;
  for (const fs::path& folder : folders_) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      // A folder made later shows as a change of the nearest one that exists.
      fs::path parent = folder.parent_path();
      while (!fs::is_directory(parent, ec) && parent != parent.parent_path()) parent = parent.parent_path();
      watch(parent);
      continue;
    }
    watch(folder);
    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      if (it->is_directory(ec)) {
        watch(path);
      } else if (path.filename().string().ends_with(kSuffix)) {
        files.emplace_back(entry_id(folder, path), path);
      }
    }
    std::sort(files.begin(), files.end());
    for (auto& [id, path] : files) {
      if (!seen.insert(id).second) continue;
      if (auto entry = load_entry(path, id)) entries_.push_back(std::move(*entry));
    }
  }
  if (!watched && inotify_ >= 0) {
    close(inotify_);
    inotify_ = -1;
  }
  stale_ = false;
  loaded_at_ = std::chrono::steady_clock::now();
}

std::optional<AppEntry> AppEntries::match(std::string_view app_id, std::string_view instance,
                                          std::string_view wm_class) const {
  auto find = [&](std::string_view text, auto field) -> const Loaded* {
    if (text.empty()) return nullptr;
    for (bool exact : {true, false})
      for (bool shown : {true, false})
        for (const Loaded& e : entries_) {
          if (e.shown != shown) continue;
          const std::string_view value = field(e);
          if (exact ? value == text : ascii_equal_folded(value, text)) return &e;
        }
    return nullptr;
  };
  auto by_id = [](const Loaded& e) -> std::string_view { return e.id; };
  auto by_startup = [](const Loaded& e) -> std::string_view {
    return e.startup_wm_class ? std::string_view(*e.startup_wm_class) : std::string_view{};
  };
  const Loaded* found = find(app_id, by_id);
  for (auto field : {+by_startup, +by_id})
    for (std::string_view text : {instance, wm_class})
      if (!found) found = find(text, field);
  if (!found) return std::nullopt;
  return AppEntry{found->id, found->name};
}

}  // namespace vesk::platform::linux_impl
