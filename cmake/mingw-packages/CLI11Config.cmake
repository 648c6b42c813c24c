# SPDX-License-Identifier: MIT
# CLI11 for the Windows cross build (the windows preset points CLI11_DIR here). CLI11 is
# header-only, so the headers of Debian's libcli11-dev serve any target. They are reached
# through a directory of their own: putting the build machine's /usr/include on a cross
# compile's include path would bring in its C library's headers.
set(_rbfilter_cli11_headers /usr/include/CLI)
if(NOT EXISTS ${_rbfilter_cli11_headers}/CLI.hpp)
  set(CLI11_FOUND FALSE)
  set(CLI11_NOT_FOUND_MESSAGE "no CLI11 headers in ${_rbfilter_cli11_headers} (Debian: libcli11-dev)")
  return()
endif()
set(_rbfilter_cli11_stage ${CMAKE_BINARY_DIR}/mingw-packages/include)
if(NOT EXISTS ${_rbfilter_cli11_stage}/CLI)
  file(MAKE_DIRECTORY ${_rbfilter_cli11_stage})
  file(CREATE_LINK ${_rbfilter_cli11_headers} ${_rbfilter_cli11_stage}/CLI SYMBOLIC)
endif()
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_rbfilter_cli11_stage})
endif()
