// The test windows the desktop suites put in front: a native Wayland one with a desktop file
// of its own, and an X11 one on Xwayland.
#pragma once

namespace vesk::test::e2e {

inline constexpr const char* kNativeId = "ai.vesk.test.native";
inline constexpr const char* kNativeName = "Native Test Window";
inline constexpr const char* kXId = "ai.vesk.test.xwindow";
inline constexpr const char* kXName = "X Test Window";
// evdev's left shift: a key that types nothing into the window in front.
inline constexpr const char* kShiftKey = "42";

}  // namespace vesk::test::e2e
