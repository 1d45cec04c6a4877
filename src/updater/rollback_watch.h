// A small process that outlives this one's exec into the new bundle: when the process ends
// before the new bundle's first start has confirmed it (kept_bundle.h), it puts the previous
// bundle back and starts that bundle's executable in its place.
#pragma once

#include "updater/kept_bundle.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::updater {

struct RollbackPlan {
  // The restart's arguments; the first becomes the previous bundle's executable.
  std::vector<std::string> arguments;
  // The relaunch marker written, with `marker_word`, before that executable starts.
  std::optional<std::filesystem::path> marker;
  std::string marker_word;
};

// What the watch guards: the bundle's place, the staging folder with its record, and the
// identities of both bundles.
struct WatchedSwap {
  std::filesystem::path bundle;
  std::filesystem::path staging;
  std::string executable_name;
  FolderId previous;
  FolderId installed;
};

// Starts the watch, detached from this process (its own session, none of this process's
// files but the standard streams). It ends by itself once the record is gone.
[[nodiscard]] std::expected<void, std::string> arm_rollback_watch(const WatchedSwap& swap, const RollbackPlan& plan);

}  // namespace vesk::updater
