// The test windows the desktop suites put in front: a native Wayland one with a desktop file
// of its own, an X11 one (on Xwayland under Wayland), and a script's X11 one.
#pragma once

namespace vesk::test::e2e {

inline constexpr const char* kNativeId = "ai.vesk.test.native";
inline constexpr const char* kNativeName = "Native Test Window";
inline constexpr const char* kXId = "ai.vesk.test.xwindow";
inline constexpr const char* kXName = "X Test Window";
// A script's X11 window of no GTK application: its class comes from its file name, and its
// entry claims that class.
inline constexpr const char* kScriptId = "ai.vesk.test.notes";
inline constexpr const char* kScriptName = "HB Notes";
inline constexpr const char* kScriptProgram = "notes.py";
inline constexpr const char* kScriptClass = "Notes.py";
// evdev's left shift: a key that types nothing into the window in front.
inline constexpr const char* kShiftKey = "42";

}  // namespace vesk::test::e2e
