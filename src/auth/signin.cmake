# The browser sign-in: PKCE values, the loopback listener, the result pages.

# The pages embed the WOFF2 faces (latin subset) of the web interface's @fontsource
# packages, installed into web/node_modules by scripts/install-deps (OFL-1.1).
set(VESK_PAGE_FONT_DIR "${PROJECT_SOURCE_DIR}/web/node_modules/@fontsource" CACHE PATH
    "Folder of the @fontsource packages whose faces the sign-in pages embed")
set(_vesk_page_fonts
  "font_text_regular=${VESK_PAGE_FONT_DIR}/dm-sans/files/dm-sans-latin-400-normal.woff2"
  "font_heading=${VESK_PAGE_FONT_DIR}/newsreader/files/newsreader-latin-400-normal.woff2"
  "font_text_semibold=${VESK_PAGE_FONT_DIR}/dm-sans/files/dm-sans-latin-600-normal.woff2"
  "font_wordmark=${VESK_PAGE_FONT_DIR}/syne/files/syne-latin-600-normal.woff2")
set(_vesk_page_font_files "")
foreach(pair IN LISTS _vesk_page_fonts)
  string(REGEX REPLACE "^[^=]*=" "" path "${pair}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing ${path}: run scripts/install-deps (npm ci in web/)")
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
