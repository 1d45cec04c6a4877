// A small process that outlives this one's exec into the new bundle: when the process ends
// before the new bundle's first start has confirmed it (kept_bundle.h), it puts the previous
// bundle back and starts that bundle's executable in its place.
#pragma once

#include "updater/kept_bundle.h"

#include <chrono>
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
  // Where the version that failed to start is noted, so that it is not installed again
  // (update_check.h); none notes nothing.
  std::optional<std::filesystem::path> failed_note;
  std::string version;
  // The new version ends its setup within this, or the watch ends it and rolls back.
  std::chrono::milliseconds start_deadline{std::chrono::minutes(3)};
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
// files but the standard streams). It ends by itself once the record is gone. When the
// process ends first, or has not confirmed by the deadline (it is then killed), the
// previous bundle comes back, the version is noted as failed and the previous executable
// starts.
[[nodiscard]] std::expected<void, std::string> arm_rollback_watch(const WatchedSwap& swap, const RollbackPlan& plan);

}  // namespace vesk::updater
