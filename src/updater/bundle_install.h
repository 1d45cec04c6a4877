// Replacing the app bundle with the one in a verified archive: a safe unpack into a staging
// folder beside the bundle, flushed, then one exchange of the two folders; the previous
// bundle stays in the staging folder until the new one has started (kept_bundle.h).
#pragma once

#include "updater/kept_bundle.h"
#include "updater/rollback_watch.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::updater {

// The one top-level entry an update archive holds.
inline constexpr std::string_view kArchiveBundleName = "Vesk.app";

// What an archive may unpack to, so that a signed archive can never fill the disk or its
// inodes: the installed bundle holds 106 MiB in 9 entries. The running agent judges the next
// release's archive, so the entries keep room for a bundle that grows a folder of resources.
// Entries count every file and folder the unpack makes, also the folders on an entry's way
// that the archive does not list; depth counts an entry's components below the bundle's
// folder (the installed bundle's deepest file lies 5 down).
struct UnpackLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_entries = 0;
  std::size_t max_depth = 32;
};
inline constexpr UnpackLimits kUnpackLimits{512ull << 20, 256, 32};

// Unpacks the gzip tar `archive` into `dest` (an empty folder). Refused, before anything
// of the entry is written: an absolute path, a ".." component, an entry outside the one
// top-level "Vesk.app", a symbolic or hard link that points outside it, any file that is
// not a regular file, a folder or a link, and an archive past `limits`. Once unpacked,
// every symbolic link is judged by where it really resolves in the unpacked tree.
[[nodiscard]] std::expected<void, std::string> unpack_update_archive(std::string_view archive,
                                                                     const std::filesystem::path& dest,
                                                                     const UnpackLimits& limits = kUnpackLimits);

// Whether every symbolic link below `bundle` resolves inside it, following the links it
// passes through as the system would.
[[nodiscard]] std::expected<void, std::string> check_unpacked_links(const std::filesystem::path& bundle);

// Puts the bundle of `archive` in the place of `bundle` (its executable named
// `executable_name`, inside Contents/MacOS) and keeps the previous one beside it. With a
// plan, a rollback watch guards this process from before the exchange on. On any failure
// the old bundle stays or is put back, and nothing of the new one is left.
[[nodiscard]] std::expected<KeptBundle, std::string> install_bundle(std::string_view archive,
                                                                    const std::filesystem::path& bundle,
                                                                    std::string_view executable_name,
                                                                    const std::optional<RollbackPlan>& plan = {});

}  // namespace vesk::updater
