# The desktop shell: one instance per user, the GTK + WebKitGTK App with its windows, the
# app's own URL scheme and the page bridge, the menu-bar item on the session bus.
pkg_check_modules(VESK_DESKTOP_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 dbusmenu-glib-0.4)
add_library(vesk_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/gtk_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/gtk_main_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/gtk_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/sni_item.cpp
)
target_link_libraries(vesk_platform_desktop
  PUBLIC vesk_webui vesk_engine vesk_base PkgConfig::VESK_DESKTOP_DEPS
  PRIVATE nlohmann_json::nlohmann_json)
