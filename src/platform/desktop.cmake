# Notices (libnotify), the global shortcut (keybinder over GTK's X11 display) and the XDG
# autostart entry, each its own library so a suite links only what it tests.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
add_library(vesk_platform_notifier STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/libnotify_notifier.cpp)
target_link_libraries(vesk_platform_notifier PRIVATE PkgConfig::LIBNOTIFY Threads::Threads)

pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0 gtk+-3.0)
add_library(vesk_platform_shortcut STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/keybinder_shortcut.cpp)
target_link_libraries(vesk_platform_shortcut PUBLIC vesk_base PRIVATE PkgConfig::KEYBINDER)

add_library(vesk_platform_login_item STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/xdg_autostart.cpp)
target_link_libraries(vesk_platform_login_item PUBLIC vesk_base)
