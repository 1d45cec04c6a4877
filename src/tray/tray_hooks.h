// What the menu-bar item asks of its neighbours, registered as app-wide state by the
// composition root: posting a notice, the update-now action, and whether the app starts
// at login. A hook that is not registered does nothing (or answers "no").
#pragma once

#include "engine/engine.h"
#include "platform/app.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vesk::tray {

struct TrayNotice {
  // NoMenuBar: the desktop shows no menu-bar items, so the member learns how to reach the app.
  enum class Kind { StoppedCounting, Recap, NoMenuBar };
  Kind kind = Kind::StoppedCounting;
  // The seconds counted today, for the recap.
  std::uint64_t counted_seconds = 0;
  bool operator==(const TrayNotice&) const = default;
};

// Posts a user notification; reports nothing back.
struct NoticePoster {
  std::function<void(const TrayNotice&)> post;
};

// Starts the update-now task; returns at once.
struct UpdateNowAction {
  std::function<void(std::shared_ptr<platform::App>, std::shared_ptr<engine::Engine>)> start;
};

// Whether start at login is on.
struct LoginItemProbe {
  std::function<std::expected<bool, std::string>()> enabled;
};

}  // namespace vesk::tray
