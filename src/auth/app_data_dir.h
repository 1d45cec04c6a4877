// The application data folder and the small files the stores keep in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::auth {

// The application data folder as the shell resolved it, or the shell's error text.
using AppDataDir = std::expected<std::filesystem::path, std::string>;

// `name` inside the folder, or "no app data dir: {}" with the shell's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_file_path(const AppDataDir& dir,
                                                                               std::string_view name);

// Creates `folder` with every missing level; a folder made here is private to the user.
// The error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder);

// Replaces `target` with `bytes` through a temporary sibling ("x.json.{uuid}.tmp") and one
// rename, so a crash leaves the old or the new content, never a torn file. The error is
// the system's text.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::string_view bytes);

}  // namespace vesk::auth
