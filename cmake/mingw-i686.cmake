# Cross build for 32-bit Windows with MinGW-w64 (-posix threads model);
# test executables run under Wine through tools/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(RAVLOK_MESSAGE_COMPILER i686-w64-mingw32-windmc)
# A test helper is also built for 64-bit Windows, with this compiler.
set(RAVLOK_CXX_X64 x86_64-w64-mingw32-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

get_filename_component(_ravlok_tools "${CMAKE_CURRENT_LIST_DIR}/../tools" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_ravlok_tools}/wine-run.sh")
# Starts and stops the Xvfb display and the wineservers around a ctest run.
set(RAVLOK_TEST_HARNESS "${_ravlok_tools}/harness.sh" CACHE FILEPATH "")
set(RAVLOK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with the cross compiler")
