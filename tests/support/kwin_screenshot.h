// A screenshot of KWin's whole workspace through its org.kde.KWin.ScreenShot2 interface
// (open to any client while KWin runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vesk::test {

// Writes the workspace as a PNG file at `png`.
std::expected<void, std::string> kwin_capture_workspace(const std::filesystem::path& png);

}  // namespace vesk::test
