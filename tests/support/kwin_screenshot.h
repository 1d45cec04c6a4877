// A screenshot of KWin's whole workspace through its org.kde.KWin.ScreenShot2 interface
// (open to any client while KWin runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1).
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <iostream>
#include <string>

namespace vesk::test {

// Writes the workspace as a PNG file at `png`.
std::expected<void, std::string> kwin_capture_workspace(const std::filesystem::path& png);

// The workspace written as `dir`/`name`.png, its path said as the desktop suites say their
// screenshots; a screenshot not taken fails the test.
inline std::filesystem::path kwin_screenshot(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path path = dir / (name + ".png");
  auto taken = kwin_capture_workspace(path);
  [&] { ASSERT_TRUE(taken) << taken.error(); }();
  std::cout << "screenshot: " << path.string() << std::endl;
  return path;
}

}  // namespace vesk::test
