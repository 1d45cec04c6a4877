// The app bundle this process runs from, found from its own executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::platform::linux_impl {

// The running executable, as the kernel names it.
std::expected<std::filesystem::path, std::string> own_executable();

// The bundle's Contents/Resources folder; nullopt when the executable is not inside an app
// bundle.
std::optional<std::filesystem::path> bundle_resources();

}  // namespace vesk::platform::linux_impl
