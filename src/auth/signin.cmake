# The browser sign-in: PKCE values, the loopback listener, the result pages.

# The pages embed WOFF2 faces from Debian's fonts-roboto-fontface (Apache-2.0).
set(VESK_PAGE_FONT_DIR "/usr/share/fonts/woff/roboto-fontface" CACHE PATH
    "Folder of the WOFF2 fonts embedded in the sign-in pages")
set(_vesk_page_fonts
  "font_text_regular=${VESK_PAGE_FONT_DIR}/roboto/Roboto-Regular.woff2"
  "font_heading=${VESK_PAGE_FONT_DIR}/roboto/Roboto-Light.woff2"
  "font_text_semibold=${VESK_PAGE_FONT_DIR}/roboto/Roboto-Medium.woff2"
  "font_wordmark=${VESK_PAGE_FONT_DIR}/roboto-condensed/Roboto-Condensed-Bold.woff2")
set(_vesk_page_font_files "")
foreach(pair IN LISTS _vesk_page_fonts)
  string(REGEX REPLACE "^[^=]*=" "" path "${pair}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing ${path}: install the Debian package fonts-roboto-fontface")
  endif()
  list(APPEND _vesk_page_font_files "${path}")
endforeach()
list(JOIN _vesk_page_fonts "|" _vesk_page_fonts_arg)
set(_vesk_page_fonts_cpp "${CMAKE_CURRENT_BINARY_DIR}/page_fonts.cpp")
add_custom_command(
  OUTPUT "${_vesk_page_fonts_cpp}"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${_vesk_page_fonts_cpp}" "-DFONTS=${_vesk_page_fonts_arg}"
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_fonts.cmake"
  DEPENDS ${_vesk_page_font_files} "${CMAKE_CURRENT_LIST_DIR}/embed_fonts.cmake"
  COMMENT "Embedding the sign-in page fonts"
  VERBATIM)

add_library(vesk_auth_signin STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pkce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth_snapshot.cpp
  "${_vesk_page_fonts_cpp}"
)
target_link_libraries(vesk_auth_signin PUBLIC vesk_base Boost::url PkgConfig::SODIUM Threads::Threads)
