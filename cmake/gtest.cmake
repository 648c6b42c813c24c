# SPDX-License-Identifier: MIT
# googletest for the test programs, as GTest::gtest and GTest::gtest_main: Debian's packaged
# build (find_package), or with RBFILTER_GTEST_FROM_SOURCE one built from the sources that
# Debian's googletest package ships in /usr/src/googletest, for targets that have no packaged
# build (32-bit Linux, Windows). Included once, from the top-level CMakeLists.txt, when tests
# are built; the directories that define test programs use the targets and gtest_discover_tests.
option(RBFILTER_GTEST_FROM_SOURCE "Build googletest from its sources instead of finding it" OFF)
if(NOT RBFILTER_GTEST_FROM_SOURCE)
  find_package(GTest REQUIRED)
elseif(NOT TARGET gtest)
  set(RBFILTER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest sources")
  if(NOT EXISTS ${RBFILTER_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No googletest sources in ${RBFILTER_GTEST_SOURCE_DIR} "
      "(Debian: apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${RBFILTER_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own warnings are not ours to fail on.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  if(NOT TARGET GTest::gtest_main)  # newer googletest defines them itself
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
include(GoogleTest)
