# SPDX-License-Identifier: MIT
# The exact-value reader: librbfilter_reader.so (or rbfilter_reader.dll), the C interface of
# include/rbfilter_reader.h. It is made of the filter's own code (rbfilter_core: catalog, record
# chain, stored forms) and of src/reader, and exports only the rbr_ routines of its header.
set(RBFILTER_READER_SOURCES
  src/reader/data_view.cpp
  src/reader/schema_file.cpp
  src/reader/reader.cpp
  src/reader/recovery.cpp
)
list(TRANSFORM RBFILTER_READER_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

add_library(rbfilter_reader SHARED ${RBFILTER_READER_SOURCES} $<TARGET_OBJECTS:rbfilter_core>)
target_include_directories(rbfilter_reader
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${RBFILTER_GENERATED_DIR}>
  PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(rbfilter_reader PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
rbfilter_export_list(rbfilter_reader rbfilter_reader)
if(NOT WIN32)
  # Data files of more than 2 GiB on 32-bit systems.
  target_compile_definitions(rbfilter_reader PRIVATE _FILE_OFFSET_BITS=64)
endif()
if(rbfilter_ipo)
  set_target_properties(rbfilter_reader PROPERTIES
    INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
    INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
endif()
add_library(rbfilter::reader ALIAS rbfilter_reader)
