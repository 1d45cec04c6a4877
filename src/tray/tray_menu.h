// The menu of the menu-bar item: the header lines, the actions that fit the member's day,
// the tail and the privacy lines, built whole from one snapshot.
#pragma once

#include "engine/engine_view.h"
#include "platform/app.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk::tray {

// The host of the service's base URL followed by " ↗".
std::string dash_label(std::string_view base_url);

// `start_day` "Start again" in schedule mode manual, else none.
std::optional<platform::MenuEntry> again_menu_item(const engine::EngineView& view);
// All three lines on a team; the last alone for one person or when not known.
platform::Menu privacy_lines(std::optional<bool> one_person);

// The whole menu for `view`, with `unpin` while the panel is pinned.
platform::Menu build_tray_menu(const engine::EngineView& view);

}  // namespace vesk::tray
