// The previous bundle, kept beside the new one until the new one has finished a start: the
// record that names both, the exchange of two folders, the way back, and what a start does
// with what an install left beside the bundle.
//
// An install unpacks into a staging folder ".vesk-update-XXXXXX" beside the bundle, writes
// the record "kept" there and exchanges the staged bundle with the installed one; the
// staging folder then keeps the previous bundle. The record names both bundles by their
// folder's identity (a rename keeps it), so whatever step a process died at, a later look
// tells which bundle stands at the bundle's path.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::updater {

inline constexpr std::string_view kStagingPrefix = ".vesk-update-";
inline constexpr std::string_view kKeptRecordName = "kept";
// Where the two renames put the installed bundle when the exchange is refused.
inline constexpr std::string_view kAsideName = "previous.app";
// Where they put the new bundle when the previous one comes back.
inline constexpr std::string_view kUndoneName = "undone.app";

// A folder's identity on its file system.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

// The identity of `path` itself (a link is not followed), or nullopt.
std::optional<FolderId> folder_id(const std::filesystem::path& path);

// The record: both bundles, and the process that starts the new one (its id and the boot
// it runs in; an exec keeps the id).
struct KeptRecord {
  FolderId previous;
  FolderId installed;
  pid_t pid = 0;
  std::string boot_id;
  bool operator==(const KeptRecord&) const = default;
};

std::string kept_record_text(const KeptRecord& record);
std::optional<KeptRecord> parse_kept_record(std::string_view text);

// The kernel's id of this boot, or empty.
std::string current_boot_id();

// What an install leaves until the new bundle has started.
struct KeptBundle {
  std::filesystem::path bundle;      // holds the new bundle now
  std::filesystem::path executable;  // the new bundle's executable
  std::filesystem::path staging;     // keeps the previous bundle and the record
};

// Swaps the folders `a` and `b` in one step. Where the file system refuses that, `b` is
// renamed to `aside` and `a` to `b` (a missing `b` takes `a` alone); `between` runs
// between the two renames. Returns 0 or the failing call's errno. Async-signal-safe when
// `between` is null.
int exchange_folders(const char* a, const char* b, const char* aside, bool refused, void (*between)() = nullptr);

// Flushes the folder `dir` itself (its entries); failures are ignored.
void flush_folder(const char* dir);

// The bundle around an executable at Bundle.app/Contents/MacOS/name, or nullopt.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// Puts the previous bundle back in the bundle's place and removes the staging folder, for
// a restart that could not exec the new executable.
[[nodiscard]] std::expected<void, std::string> restore_previous(const KeptBundle& kept);

// What a start finds beside its bundle.
struct StartSettlement {
  // This start is the update's own relaunch: the previous bundle stays until its setup
  // ends (confirm_update).
  std::optional<std::filesystem::path> unconfirmed;
  // An earlier start of the new bundle never confirmed it: the previous bundle is back in
  // place and this start should become its executable.
  std::optional<std::filesystem::path> restart_into;
};

// Run once at start by the one agent, before anything else uses the bundle: for each of our
// own staging folders beside the bundle of `executable`, puts a missing bundle back,
// rolls back a new bundle that an earlier start never confirmed, and removes the rest. A
// staging folder that an install holds now, or whose record names a bundle standing beside
// this one (another installed copy's previous version), is left alone.
StartSettlement settle_update_at_start(const std::filesystem::path& executable);

// The new bundle finished its setup: the record goes first, then the previous bundle.
void confirm_update(const std::filesystem::path& staging);

// Removes a staged tree, also one with folders that deny writing; failures are ignored.
void remove_staged_tree(const std::filesystem::path& dir);

}  // namespace vesk::updater
