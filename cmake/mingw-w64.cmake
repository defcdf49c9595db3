# Cross-building for 64-bit Windows with the mingw-w64 toolchain (its
# POSIX-threads variant, so that std::thread works). Programs built here
# run under wine when it is installed: tests then run through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VAK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${VAK_MINGW_PREFIX}-g++-posix ${VAK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${VAK_MINGW_PREFIX}-gcc-posix ${VAK_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${VAK_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL NAMES ${VAK_MINGW_PREFIX}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${VAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VAK_WINE NAMES wine wine64)
# A wine prefix of the build's own, quiet: the tests never touch the
# user's. (One wine server kept running, `wineserver -p`, saves the start
# of a new one per program.)
if(VAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${VAK_WINE})
endif()
