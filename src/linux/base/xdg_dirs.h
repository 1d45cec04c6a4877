// The member's XDG base folders, as every part of the desktop layer finds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk::platform::linux_impl {

// $`variable` (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME) where it names an absolute
// folder, else $HOME/`fallback_under_home` where HOME does; none when neither does: a
// relative value is not a base folder.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback_under_home);

}  // namespace vesk::platform::linux_impl
