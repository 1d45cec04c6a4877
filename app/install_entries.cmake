# Runs at install time: the desktop entries name the installed executable and icon.
# In: VESK_BUNDLE (where Vesk.app ends up), VESK_STAGING (the DESTDIR it is written below),
# VESK_TEMPLATES (the folder of the templates).
# A relative --prefix counts from the folder the install runs in.
if(NOT IS_ABSOLUTE "${VESK_BUNDLE}")
  get_filename_component(VESK_BUNDLE "${VESK_BUNDLE}" ABSOLUTE BASE_DIR "$ENV{PWD}")
endif()
set(resources "${VESK_BUNDLE}/Contents/Resources")
set(staged "${VESK_STAGING}${resources}")
set(exec_path "${VESK_BUNDLE}/Contents/MacOS/vesk")
# Quoted per the Desktop Entry rules: inside double quotes ", `, $ and \ take a backslash,
# and the entry's own escape doubles every backslash.
string(REPLACE "\\" "\\\\" quoted "${exec_path}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(VESK_EXEC "\"${quoted}\"")
set(VESK_ICON "${resources}/vesk.png")
configure_file("${VESK_TEMPLATES}/vesk.desktop.in" "${staged}/ai.vesk.desktop.desktop" @ONLY)
configure_file("${VESK_TEMPLATES}/vesk-url-handler.desktop.in" "${staged}/ai.vesk.desktop-url-handler.desktop" @ONLY)
message(STATUS "Installing: ${staged}/ai.vesk.desktop.desktop")
message(STATUS "Installing: ${staged}/ai.vesk.desktop-url-handler.desktop")
