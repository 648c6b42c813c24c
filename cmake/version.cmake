# SPDX-License-Identifier: MIT
# The version number, set once by project(rbfilter VERSION ...), made available to code:
#   RBFILTER_VERSION_COMMAS  "major,minor,patch,0", for FILEVERSION in a version resource
#   RBFILTER_GENERATED_DIR   the directory of the generated rbfilter_version.h
#                            (RBFILTER_VERSION_MAJOR/MINOR/PATCH, RBFILTER_VERSION_STRING),
#                            which rbfilter.h includes and which is installed beside it
#   rbfilter_version         INTERFACE target with that directory, for code that includes the
#                            public header without linking the filter
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project(rbfilter VERSION ...) takes major.minor.patch, not ${PROJECT_VERSION}")
endif()
set(RBFILTER_VERSION_COMMAS
  "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(RBFILTER_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/rbfilter_version.h.in"
  "${RBFILTER_GENERATED_DIR}/rbfilter_version.h" @ONLY)

add_library(rbfilter_version INTERFACE)
target_include_directories(rbfilter_version INTERFACE
  $<BUILD_INTERFACE:${RBFILTER_GENERATED_DIR}>)
