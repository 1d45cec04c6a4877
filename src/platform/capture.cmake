# The Linux activity capture: X11 (idle time, active window), the session's idle monitor,
# logind over GDBus (lock, sleep, wake) and the browser script runner.
pkg_check_modules(VESK_CAPTURE_DEPS REQUIRED IMPORTED_TARGET x11 xscrnsaver gio-2.0)
add_library(vesk_platform_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/idle_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/linux_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/logind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/script_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/x11_desktop.cpp
)
target_link_libraries(vesk_platform_capture
  PUBLIC vesk_capture vesk_base
  PRIVATE PkgConfig::VESK_CAPTURE_DEPS)
