// The session's idle monitor on the session bus, asked when the X server cannot tell the
// idle time (no MIT-SCREEN-SAVER, no display): GNOME's Mutter first, then the
// freedesktop screen saver interface that other desktops offer. The screen saver also
// tells a lock that logind does not hear of.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>

namespace vesk::platform::linux_impl {

inline constexpr const char* kMutterIdleName = "org.gnome.Mutter.IdleMonitor";
inline constexpr const char* kMutterIdlePath = "/org/gnome/Mutter/IdleMonitor/Core";
inline constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
inline constexpr const char* kGnomeScreenSaverInterface = "org.gnome.ScreenSaver";
inline constexpr const char* kGnomeScreenSaverPath = "/org/gnome/ScreenSaver";

// A screen saver on the session bus: the name it owns, its object and its interface.
struct ScreenSaverObject {
  const char* name;
  const char* path;
  const char* interface;
};
// GNOME's first: GNOME Shell 43 offers it under its screen shield's name.
inline constexpr ScreenSaverObject kScreenSavers[] = {
    {"org.gnome.ScreenSaver", kGnomeScreenSaverPath, kGnomeScreenSaverInterface},
    {"org.gnome.Shell.ScreenShield", kGnomeScreenSaverPath, kGnomeScreenSaverInterface},
    {kScreenSaverName, kScreenSaverPath, kScreenSaverName}};

// Which screen savers have an owner on the session bus, as a watch of their names reports
// it; until every watch has reported, all are asked.
// While the watch follows a saver's owner it also keeps what the owner last said of being
// active (its first answer, then its signals); such a saver need not be asked.
struct SaverOwners {
  std::atomic<bool> known{false};
  std::array<std::atomic<bool>, std::size(kScreenSavers)> reported{};
  std::array<std::atomic<bool>, std::size(kScreenSavers)> owned{};
  // 0: not heard from this owner yet; 1: inactive; 2: active.
  std::array<std::atomic<int>, std::size(kScreenSavers)> said{};
  void set(std::size_t i, bool has_owner) {
    said[i] = 0;
    owned[i] = has_owner;
    reported[i] = true;
    known = std::all_of(reported.begin(), reported.end(), [](const auto& r) { return r.load(); });
  }
  void set_active(std::size_t i, bool active) { said[i] = active ? 2 : 1; }
  void forget() {
    known = false;
    for (auto& r : reported) r = false;
    for (auto& a : said) a = 0;
  }
  // A name without an owner answers nothing but an error: it is not asked.
  bool worth_asking(std::size_t i) const { return !known || owned[i]; }
  // What the owner last said, when the watch heard it.
  std::optional<bool> heard_active(std::size_t i) const {
    const int a = said[i];
    if (a == 0) return std::nullopt;
    return a == 2;
  }
};

class SessionIdleMonitor {
 public:
  SessionIdleMonitor() = default;
  ~SessionIdleMonitor();
  SessionIdleMonitor(const SessionIdleMonitor&) = delete;
  SessionIdleMonitor& operator=(const SessionIdleMonitor&) = delete;

  // Seconds since the last input, or none when no monitor answers.
  std::optional<double> idle_seconds();
  // Whether the session's screen saver says it is active; false when none answers.
  bool screen_saver_active();

  SaverOwners owners;

 private:
  void close();

  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace vesk::platform::linux_impl
