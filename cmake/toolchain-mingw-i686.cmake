# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with the mingw-w64 i686 toolchain (Debian: g++-mingw-w64-i686).
# The posix-threads compilers are preferred; the default alternatives do as well.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RBFILTER_MINGW_TRIPLET i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${RBFILTER_MINGW_TRIPLET}-gcc-posix ${RBFILTER_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RBFILTER_MINGW_TRIPLET}-g++-posix ${RBFILTER_MINGW_TRIPLET}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RBFILTER_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${RBFILTER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C programs print numbers with mingw-w64's C99 printf, as C++ ones do through libstdc++, and so
# as on Linux (msvcrt's own printf differs, e.g. in exponents).
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# Programs carry the compiler's runtime inside, so that they need no DLL beyond the system's
# and rbfilter.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine runs the programs for test discovery and ctest. Without it the build still succeeds:
# the tests are then listed only when ctest runs, which needs wine.
find_program(RBFILTER_WINE NAMES wine)
if(RBFILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RBFILTER_WINE})
else()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
