# SPDX-License-Identifier: MIT
# The filter library: librbfilter.so (or rbfilter.dll), exporting exactly the 20 routines, and
# rbfilter_testable, the same sources with allocation faults that tests can switch on. Both are
# made from rbfilter_core, the filter's code compiled once (position-independent, every symbol
# hidden), which the exact-value reader (cmake/reader.cmake) links too.

# On Windows every program of the build finds rbfilter.dll beside it.
if(WIN32 AND NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

set(RBFILTER_SOURCES
  src/platform/global_memory.cpp
  src/platform/dll_entry.cpp
  src/input/buffered_stream.cpp
  src/input/companion_file.cpp
  src/catalog/database_open.cpp
  src/catalog/table_catalog.cpp
  src/interface/routine_table.cpp
  src/interface/filter_info.cpp
  src/interface/position_restore.cpp
  src/output/sections.cpp
  src/output/read_loop.cpp
  src/output/fixed_decoders.cpp
  src/output/text_decoders.cpp
)
list(TRANSFORM RBFILTER_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

function(rbfilter_configure target)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${RBFILTER_GENERATED_DIR}>
    PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-exceptions -fno-rtti>)
endfunction()

add_library(rbfilter_core OBJECT ${RBFILTER_SOURCES})
rbfilter_configure(rbfilter_core)

# A shared library that exports exactly the names of its export list: module/NAME.def on
# Windows (undecorated: every routine is cdecl; the compiler's runtime linked in, so that the
# DLL imports from system DLLs only), the version script module/NAME.map elsewhere.
function(rbfilter_export_list target name)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/module/${name}.def)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
        -Wl,--kill-at)
    endif()
  else()
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/module/${name}.map")
    # Every symbol resolved inside the library, except under sanitizers, whose runtime the
    # executable brings.
    if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      ${PROJECT_SOURCE_DIR}/module/${name}.map)
  endif()
endfunction()

add_library(rbfilter SHARED $<TARGET_OBJECTS:rbfilter_core>)
rbfilter_configure(rbfilter)
rbfilter_export_list(rbfilter rbfilter)
if(WIN32)
  # rbfilter.dll carries the project version in its version resource.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/module/rbfilter.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/rbfilter.rc @ONLY)
  target_sources(rbfilter PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/rbfilter.rc)
endif()

# Link-time optimisation of the shipped library lets the read loop inline its field decoders.
# Not under sanitizers, and not for the Windows DLL, whose exports come from the .def file.
if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT rbfilter_ipo LANGUAGES CXX)
  if(rbfilter_ipo)
    set_target_properties(rbfilter rbfilter_core PROPERTIES
      INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
      INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
  endif()
endif()

add_library(rbfilter_testable STATIC ${RBFILTER_SOURCES})
rbfilter_configure(rbfilter_testable)
target_compile_definitions(rbfilter_testable PUBLIC RBFILTER_ALLOC_FAULTS=1)
target_include_directories(rbfilter_testable PUBLIC ${PROJECT_SOURCE_DIR}/src)
