# The release package: a ZIP with Ravlok.exe, the sample settings file and the
# deployment notes, all in one folder. After a build:
#   cpack --config <build>/CPackConfig.cmake -G ZIP
# (or tools/package.sh), which writes <build>/package/Ravlok-<version>-win32.zip.

# The notes are kept with Unix line ends and packed with Windows ones, so that
# every Notepad shows them as lines.
set(RAVLOK_README ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.txt)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/README.txt ${RAVLOK_README} @ONLY NEWLINE_STYLE CRLF)

install(TARGETS Ravlok RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/sample/RavlokDat.ini ${RAVLOK_README} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Ravlok)
set(CPACK_PACKAGE_VENDOR Ravlok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps one program running and closes application-error dialogs")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME Ravlok-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
# The program is linked stripped already; it is packed byte for byte.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
