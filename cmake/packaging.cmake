# The release package: a ZIP with Ravlok.exe, the messages of its events
# (RavlokEvents.dll), the sample settings file, the deployment notes, the
# install and uninstall scripts and the file comparison install.cmd uses, all
# in one folder.
# After a build:
#   cpack --config <build>/CPackConfig.cmake -G ZIP
# (or tools/package.sh), which writes <build>/package/Ravlok-<version>-win32.zip.

# The notes are kept with Unix line ends and packed with Windows ones, so that
# every Notepad shows them as lines.
# The batch files too: cmd.exe finds labels reliably only in CRLF files. They
# are kept in code page 936; but for the version and the line ends they are
# packed as they are. compare.js (ASCII) goes with them.
set(RAVLOK_PACKED_TEXTS)
foreach(text README.txt install.cmd uninstall.cmd compare.js)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/${text}
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/${text} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND RAVLOK_PACKED_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/packaging/${text})
endforeach()

install(TARGETS Ravlok RUNTIME DESTINATION .)
install(TARGETS RavlokEvents LIBRARY DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/sample/RavlokDat.ini ${RAVLOK_PACKED_TEXTS} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Ravlok)
set(CPACK_PACKAGE_VENDOR Ravlok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Keeps up to eight programs running and closes application-error dialogs")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME Ravlok-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
# The program is linked stripped already; it is packed byte for byte.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
