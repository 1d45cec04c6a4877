// The desktop shell as the program's own logic sees it: windows by label, monitors, the
// menu-bar item, events to the web views, the main thread, the URL opener, exit and
// restart, and the app-wide state registry. The shell rules, the tray and the commands are
// written against this seam; the desktop implements it, tests use a recording fake.
#pragma once

#include "base/clock.h"
#include "platform/app_handle.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vesk::platform {

// Positions and sizes: physical pixels unless `logical` is set; origin at the top left of
// the main screen, y growing downwards.
struct Point {
  double x = 0;
  double y = 0;
  bool logical = false;
};

struct Extent {
  double width = 0;
  double height = 0;
  bool logical = false;
};

struct Rect {
  Point position;
  Extent size;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Area {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
  // What the desktop's bars and docks leave of the monitor; none when it does not say.
  std::optional<Area> work_area;
};

enum class Theme { light, dark };

// One entry of a native menu: an item with its id, label and enabled flag, or a separator.
struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string label;
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};
using Menu = std::vector<MenuEntry>;

// A premultiplied RGBA raster, rows top to bottom, 4 bytes a pixel.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Raster&) const = default;
};

// What a new window is made with. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string title;
  std::string url = "index.html";
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool resizable = true;
  // No background of its own: only what the page paints shows.
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool focus = true;
};

using ShellResult = std::expected<void, std::string>;

// What the desktop reports of the panel's window.
struct WindowEvent {
  enum class Kind {
    moved,
    resized,
    theme_changed,
    close_requested,
    focus_lost,
    focus_gained,
    destroyed,
    scale_changed,
    drag_drop
  };
  Kind kind = Kind::focus_gained;
  // The new outer position (physical pixels) of `moved`.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // `moved`: the member was dragging the window, not the program or the window manager.
  bool dragged = false;
};

// A mouse event on the menu-bar item, with the item's rectangle when the desktop knows it.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
  std::optional<Rect> rect;
};

// An event of the running application: URLs of the app's scheme handed to it, or the
// member opening the app again while it runs.
struct RunEvent {
  enum class Kind { opened, reopen, other };
  Kind kind = Kind::other;
  std::vector<std::string> urls;
};

// A modal question with two buttons; `keep_label` is the default one.
struct Confirmation {
  std::string message;
  std::string informative;
  std::string keep_label;
  std::string confirm_label;
};

// A window of the shell, looked up by its label. Requests made off the main thread are
// forwarded to it; queries wait for its answer.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // False for a window that holds no web view.
  virtual bool is_webview() const { return true; }
  [[nodiscard]] virtual std::expected<bool, std::string> is_visible() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_focused() = 0;
  [[nodiscard]] virtual ShellResult show() = 0;
  [[nodiscard]] virtual ShellResult hide() = 0;
  [[nodiscard]] virtual ShellResult set_focus() = 0;
  // Brings the window above the others without taking the keyboard focus.
  [[nodiscard]] virtual ShellResult order_front() = 0;
  [[nodiscard]] virtual ShellResult close() = 0;
  [[nodiscard]] virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
  [[nodiscard]] virtual ShellResult set_outer_position(std::int32_t x, std::int32_t y) = 0;
  [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
  [[nodiscard]] virtual std::expected<Theme, std::string> theme() = 0;
  // Replaces the window's event handler, which runs on the main thread and answers true
  // when the close it is told of must be prevented.
  using EventHandler = std::function<bool(const WindowEvent&)>;
  virtual void set_event_handler(EventHandler handler) { (void)handler; }
};

// The menu-bar item.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::string id() const = 0;
  // The item's rectangle on the screen, or nullopt while the shell does not know it.
  [[nodiscard]] virtual std::expected<std::optional<Rect>, std::string> rect() = 0;
  // A title of nullopt shows the icon alone.
  [[nodiscard]] virtual ShellResult set_title(const std::optional<std::string>& title) = 0;
  [[nodiscard]] virtual ShellResult set_icon(const Raster& icon) = 0;
  [[nodiscard]] virtual ShellResult set_icon_as_template(bool is_template) = 0;
  // The icon by name, from the item's icon theme path, that a host shows in place of the
  // image where it has it.
  [[nodiscard]] virtual ShellResult set_icon_name(const std::string& name) = 0;
  [[nodiscard]] virtual ShellResult set_menu(const Menu& menu) = 0;
  // The item's state in a few words ("counting"), which hosts give a screen reader after
  // the item's name.
  [[nodiscard]] virtual ShellResult set_state_words(const std::string& words) = 0;
};

// What a new menu-bar item is made with. The handlers run on the main thread: the icon's
// mouse events, and the chosen menu item's id.
struct TrayItemSpec {
  std::string id;
  Raster icon;
  bool icon_is_template = false;
  // The icon by name and the folder that holds it; empty for none.
  std::string icon_name;
  std::filesystem::path icon_theme_path;
  Menu menu;
  std::string tooltip;
  std::string state_words;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(std::string_view)> on_menu_event;
  // Runs once, on the main thread, when no host has come to show the item `no_host_grace`
  // after it was made; a host that comes later still shows it.
  std::function<void()> on_no_host;
  std::chrono::milliseconds no_host_grace = std::chrono::seconds(30);
};

class App : public engine::AppHandle {
 public:
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) = 0;
  [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  virtual std::shared_ptr<TrayItem> tray_item(std::string_view id) = 0;
  // Makes the menu-bar item `spec.id`, found by `tray_item` from then on.
  [[nodiscard]] virtual std::expected<std::shared_ptr<TrayItem>, std::string> create_tray_item(
      const TrayItemSpec& spec) {
    (void)spec;
    return std::unexpected(std::string("no menu-bar item"));
  }

  // `emit` of AppHandle goes to every web view; this one to the windows labelled `label`.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;

  // Runs `fn` on the main thread, later; false when it cannot be scheduled.
  virtual bool run_on_main(std::function<void()> fn) = 0;

  // Opens `url` with the system's default handler, or with the program named, and gives
  // the opener's verdict: off the main thread this waits for it (its exit status, or a short
  // settle for an opener that stays running); the main thread does not wait, and a late
  // failure there is only logged.
  [[nodiscard]] virtual ShellResult open_url(std::string_view url,
                                             std::optional<std::string_view> program = std::nullopt) = 0;

  // The app's per-user cache folder ($XDG_CACHE_HOME/ai.vesk.desktop).
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_cache_dir() const = 0;
  // The running executable's path.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;

  // Ends the event loop and the process with `code`; false when the request cannot be delivered.
  virtual bool exit(int code) = 0;
  // Replaces the running process with the executable at `path`, the same arguments.
  [[nodiscard]] virtual ShellResult restart(const std::filesystem::path& path) = 0;

  // Asks the member on the main thread and waits for the answer: true for `confirm_label`.
  // An error when no dialog can be shown.
  virtual std::expected<bool, std::string> confirm(const Confirmation& question) {
    (void)question;
    return std::unexpected(std::string("no dialog"));
  }

  // The clocks the shell's own timings read (the click rule, the delayed show).
  virtual const Clock& clock() const { return system_clock(); }

  // App-wide states looked up by type. The first one registered for a type stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }
  // Lets go of every state. A state may hold the App itself (the engine does); an App that
  // ends before the process breaks that hold here.
  void forget_states() {
    std::map<std::type_index, std::shared_ptr<void>> gone;
    {
      std::lock_guard lock(states_mutex_);
      gone.swap(states_);
    }
  }

 private:
  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vesk::platform
