// Replacing the app bundle with the one in a verified archive: a safe unpack beside the
// bundle, then a swap by rename that puts the old bundle back when a step fails.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::updater {

// The one top-level entry an update archive holds.
inline constexpr std::string_view kArchiveBundleName = "Vesk.app";

// Unpacks the gzip tar `archive` into `dest` (an empty folder). Refused, before anything
// of the entry is written: an absolute path, a ".." component, an entry outside the one
// top-level "Vesk.app", a symbolic or hard link that points outside it, and any file
// that is not a regular file, a folder or a link.
[[nodiscard]] std::expected<void, std::string> unpack_update_archive(std::string_view archive,
                                                                    const std::filesystem::path& dest);

// Puts the bundle of `archive` in the place of `bundle`; returns the path of the new
// bundle's executable named `executable_name` (inside Contents/MacOS). On any failure the
// old bundle stays or is put back, and nothing of the new one is left.
[[nodiscard]] std::expected<std::filesystem::path, std::string> install_bundle(
    std::string_view archive, const std::filesystem::path& bundle, std::string_view executable_name);

}  // namespace vesk::updater
