// The front app on KDE Plasma under Wayland: a KWin script of ours, shipped in the bundle and
// loaded over D-Bus, reports every activation to a method the agent exports, for as long as
// the agent runs: it takes the script out as it ends.
#pragma once

#include "capture/activity_capture.h"
#include "linux/capture/app_entries.h"
#include "linux/capture/focus_source.h"

#include <glib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::platform::linux_impl {

inline constexpr const char* kAgentBusName = "ai.vesk.desktop.Agent";
inline constexpr const char* kAgentObjectPath = "/ai/vesk/desktop/Agent";
inline constexpr const char* kAgentInterface = "ai.vesk.desktop.Agent";
inline constexpr const char* kKWinName = "org.kde.KWin";
inline constexpr const char* kKWinScriptName = "vesk-active-window";

// A window as the script reports it; all fields empty and pid 0 when nothing has focus.
struct KWinWindow {
  std::string resource_class;
  std::string desktop_file_name;
  int pid = 0;
};

// The window of the script's ActiveWindow arguments (ssi), its texts capped; none for
// arguments of another shape.
std::optional<KWinWindow> parse_kwin_report(GVariant* params);

// The entry that claims a window's class (by StartupWMClass or id), as the X11 path finds it.
using ClassEntryLookup = std::function<std::optional<AppEntry>(const std::string& resource_class)>;

// The app of a reported window. A window of `own_pid` is the agent itself. Otherwise the
// bundle id is the desktop file name, else the id of the entry `class_entry` finds for the
// resource class (an X window KWin knows no desktop file of), else the resource class; the
// name is that entry's Name, else the resource class.
std::optional<capture::AppIdentity> kwin_window_app(const KWinWindow& window, pid_t own_pid,
                                                    const EntryNameLookup& entry_name,
                                                    const ClassEntryLookup& class_entry = nullptr);

// The script inside the running bundle (Contents/Resources/kwin/); empty outside a bundle.
std::filesystem::path bundled_kwin_script();

// Owns the agent's name on the session bus, loads `script` into KWin whenever KWin is on
// the bus (in place of a copy an earlier run of the agent left loaded), and keeps what the
// script reports. Without a session bus it never can tell.
// Windows without a desktop file are named by `entries`.
std::unique_ptr<FocusSource> start_kwin_focus(std::filesystem::path script, std::shared_ptr<AppEntries> entries);

// As the process ends (a quit, or a signal that ends it): takes the script of every running
// source out of KWin, which would otherwise run it on with no agent to report to. Waits for
// KWin's answers, each within a second.
void unload_kwin_scripts();

}  // namespace vesk::platform::linux_impl
