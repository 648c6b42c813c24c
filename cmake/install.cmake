# SPDX-License-Identifier: MIT
# What `cmake --install` and CPack ship: rbfilter.h, rbfilter_version.h and rbfilter_reader.h,
# the two libraries (with their SONAME links, or the DLLs and their import libraries on Windows),
# the CMake package rbfilterConfig.cmake (imported targets rbfilter::rbfilter and
# rbfilter::reader), rbfilter.pc and rbfilter_reader.pc, the documents of the doc directory, and
# rbdump with its manual page, its bash completion and its documentation (docs/rbdump.md,
# docs/packaging.md) when the tools are built.
# Nothing else: rbfilter_testable, rbfilter_host, the test support and the headers under src/
# stay in the build tree. Included at the end of CMakeLists.txt, once every target exists.
#
# Components: Runtime (the shared library; the licence, changelog, contributing guide and Debian
# copyright file in the doc directory), Development (headers, development link, import library,
# CMake package, rbfilter.pc), Tools (rbdump, its manual page, completion and documents).
include(CMakePackageConfigHelpers)

set(RBFILTER_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/rbfilter")
set(RBFILTER_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(RBFILTER_PACKAGE_MAINTAINER "rbfilter maintainers <maintainers@rbfilter.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

# ---------------------------------------------------------------- library and header
set_target_properties(rbfilter_reader PROPERTIES EXPORT_NAME reader)
install(TARGETS rbfilter rbfilter_reader EXPORT rbfilterTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/rbfilter.h" "${PROJECT_SOURCE_DIR}/include/rbfilter_reader.h"
    "${RBFILTER_GENERATED_DIR}/rbfilter_version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)

# ---------------------------------------------------------------- CMake package
install(EXPORT rbfilterTargets
  NAMESPACE rbfilter::
  FILE rbfilterTargets.cmake
  DESTINATION "${RBFILTER_CMAKE_PACKAGE_DIR}"
  COMPONENT Development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/rbfilterConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/rbfilterConfig.cmake"
  INSTALL_DESTINATION "${RBFILTER_CMAKE_PACKAGE_DIR}")
# The SONAME carries the major version, so any 1.x satisfies a request for 1.y with y <= x.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/rbfilterConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/package/rbfilterConfig.cmake"
    "${PROJECT_BINARY_DIR}/package/rbfilterConfigVersion.cmake"
  DESTINATION "${RBFILTER_CMAKE_PACKAGE_DIR}" COMPONENT Development)

# ---------------------------------------------------------------- pkg-config
# prefix is found from the .pc file's own directory, so the installed tree may move; a directory
# given as an absolute path is kept as it is.
if(IS_ABSOLUTE "${RBFILTER_PKGCONFIG_DIR}")
  set(RBFILTER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH RBFILTER_PC_PREFIX "/prefix/${RBFILTER_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" RBFILTER_PC_PREFIX "${RBFILTER_PC_PREFIX}")
  set(RBFILTER_PC_PREFIX "\${pcfiledir}/${RBFILTER_PC_PREFIX}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(RBFILTER_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(RBFILTER_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(RBFILTER_SUMMARY "Stream filter library reading RBase data and schema files through a C interface")
configure_file("${PROJECT_SOURCE_DIR}/cmake/rbfilter.pc.in" "${PROJECT_BINARY_DIR}/package/rbfilter.pc"
  @ONLY)
set(RBFILTER_READER_SUMMARY "Exact-value reader of RBase databases: tables, cursors and typed getters in C")
configure_file("${PROJECT_SOURCE_DIR}/cmake/rbfilter_reader.pc.in"
  "${PROJECT_BINARY_DIR}/package/rbfilter_reader.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/rbfilter.pc"
    "${PROJECT_BINARY_DIR}/package/rbfilter_reader.pc"
  DESTINATION "${RBFILTER_PKGCONFIG_DIR}" COMPONENT Development)

# ---------------------------------------------------------------- rbdump
if(TARGET rbdump)
  # rbdump links librbfilter and librbfilter_reader (and the reference host statically): a shared host library would
  # have to ship too, and it is not part of the public face.
  if(TARGET rbfilter_host)
    get_target_property(RBFILTER_HOST_TYPE rbfilter_host TYPE)
    if(RBFILTER_HOST_TYPE MATCHES "SHARED_LIBRARY|MODULE_LIBRARY")
      message(FATAL_ERROR "rbfilter_host must be a static library: it is not installed")
    endif()
  endif()
  if(NOT WIN32)
    # Finds the library beside it in any prefix the installed tree is moved to.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(RBFILTER_TOOL_RPATH "${CMAKE_INSTALL_LIBDIR}")
    else()
      file(RELATIVE_PATH RBFILTER_TOOL_RPATH "/prefix/${CMAKE_INSTALL_BINDIR}"
        "/prefix/${CMAKE_INSTALL_LIBDIR}")
      set(RBFILTER_TOOL_RPATH "$ORIGIN/${RBFILTER_TOOL_RPATH}")
    endif()
    set_target_properties(rbdump PROPERTIES INSTALL_RPATH "${RBFILTER_TOOL_RPATH}")
  endif()
  install(TARGETS rbdump RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tools)

  # The manual page points to the full description, installed beside the package's other
  # documents.
  install(FILES "${PROJECT_SOURCE_DIR}/docs/rbdump.md" "${PROJECT_SOURCE_DIR}/docs/packaging.md"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT Tools)

  if(NOT WIN32)
    # Where bash-completion looks for the completion of a command on its first use.
    install(FILES "${PROJECT_SOURCE_DIR}/tools/completion/rbdump.bash"
      DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
      RENAME rbdump COMPONENT Tools)
    find_program(RBFILTER_BASH bash)
    if(RBFILTER_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND RBFILTER_BASH)
      add_test(NAME rbdump_bash_completion
        COMMAND "${RBFILTER_BASH}" "${PROJECT_SOURCE_DIR}/tools/tests/completion_check.sh"
          "${PROJECT_SOURCE_DIR}/tools/completion/rbdump.bash" "$<TARGET_FILE:rbdump>"
          "${PROJECT_SOURCE_DIR}/examples/sample/SHOP2.RBF")
    endif()

    # Made at install time, for the prefix of that install (cmake/install_man_page.cmake).
    find_program(RBFILTER_GZIP gzip)
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/man")
    install(CODE "
      set(RBDUMP_MAN_IN [[${PROJECT_SOURCE_DIR}/docs/rbdump.1.in]])
      set(RBDUMP_MAN_WORK [[${PROJECT_BINARY_DIR}/man]])
      set(RBDUMP_MAN_DOCDIR [[${CMAKE_INSTALL_DOCDIR}]])
      set(RBDUMP_MAN_MANDIR [[${CMAKE_INSTALL_MANDIR}]])
      set(PROJECT_VERSION [[${PROJECT_VERSION}]])
      set(RBFILTER_GZIP [[${RBFILTER_GZIP}]])
      include([[${PROJECT_SOURCE_DIR}/cmake/install_man_page.cmake]])
      " COMPONENT Tools)

    if(RBFILTER_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
      add_test(NAME rbdump_man_page_lists_help
        COMMAND "${CMAKE_COMMAND}"
          "-DRBDUMP=$<TARGET_FILE:rbdump>"
          "-DMAN_PAGE=${PROJECT_SOURCE_DIR}/docs/rbdump.1.in"
          -P "${PROJECT_SOURCE_DIR}/tests/man_page_check.cmake")
      if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_MANDIR}")
        add_test(NAME rbdump_man_page_names_install_prefix
          COMMAND "${CMAKE_COMMAND}"
            "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
            "-DWORK=${PROJECT_BINARY_DIR}/man-prefix-check"
            "-DDOCDIR=${CMAKE_INSTALL_DOCDIR}" "-DMANDIR=${CMAKE_INSTALL_MANDIR}"
            "-DGZIP=${RBFILTER_GZIP}"
            -P "${PROJECT_SOURCE_DIR}/tests/man_page_prefix_check.cmake")
      endif()
    endif()
  endif()
endif()

# ---------------------------------------------------------------- documents
# The licence, the changelog and the contributing guide in the doc directory
# (share/doc/rbfilter), with Debian's machine-readable copyright file made from LICENSE: its
# text after the title and the copyright line, each line indented by one space, blank lines as
# " .".
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" RBFILTER_LICENSE_LINES)
list(FILTER RBFILTER_LICENSE_LINES EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(RBFILTER_LICENSE_PARAGRAPH "")
set(RBFILTER_LICENSE_STARTED OFF)
foreach(line IN LISTS RBFILTER_LICENSE_LINES)
  if(line STREQUAL "")
    if(RBFILTER_LICENSE_STARTED)
      string(APPEND RBFILTER_LICENSE_PARAGRAPH "\n .")
    endif()
  else()
    if(RBFILTER_LICENSE_STARTED)
      string(APPEND RBFILTER_LICENSE_PARAGRAPH "\n")
    endif()
    string(APPEND RBFILTER_LICENSE_PARAGRAPH " ${line}")
    set(RBFILTER_LICENSE_STARTED ON)
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in"
  "${PROJECT_BINARY_DIR}/package/copyright" @ONLY)
install(FILES
    "${PROJECT_SOURCE_DIR}/LICENSE"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    "${PROJECT_SOURCE_DIR}/CONTRIBUTING.md"
    "${PROJECT_BINARY_DIR}/package/copyright"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT Runtime)

# ---------------------------------------------------------------- CPack: the Debian package
set(CPACK_PACKAGE_NAME rbfilter)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "rbfilter")
set(CPACK_PACKAGE_CONTACT "${RBFILTER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${RBFILTER_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
  "librbfilter is loaded by a host engine, which drives one database (a data file and its\n"
  "companion schema file) through the filter's routine table and receives tables, field\n"
  "definitions and records through its own callbacks. The package holds the shared library,\n"
  "its C header, and a CMake package and a pkg-config file for hosts.\n"
  "librbfilter_reader reads the same databases for programs that want their values exactly as\n"
  "stored: tables, cursors stepped row by row and typed getters, through rbfilter_reader.h.")
if(TARGET rbdump)
  list(APPEND CPACK_PACKAGE_DESCRIPTION
    "\nrbdump lists, describes and exports the tables of a database through the filter.")
endif()
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY rbfilter)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RBFILTER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A shlibs file, so that packages built against librbfilter.so.1 depend on this one, and the
# ldconfig trigger that comes with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Depends from what the binaries link (dpkg-shlibdeps, from dpkg-dev); without the tool, the
# libraries that every build links.
find_program(RBFILTER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RBFILTER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The libraries that the export library opens when first needed (export/files/lazy_library.h)
  # are not linked, so dpkg-shlibdeps does not see them: the packages that hold them are named.
  get_property(rbfilter_lazy GLOBAL PROPERTY RBEXPORT_LAZY_LIBRARY_FILES)
  find_program(RBFILTER_DPKG_QUERY dpkg-query)
  set(rbfilter_lazy_packages "")
  foreach(library IN LISTS rbfilter_lazy)
    get_filename_component(real "${library}" REALPATH)
    execute_process(COMMAND ${RBFILTER_DPKG_QUERY} -S "${real}" OUTPUT_VARIABLE owner
      ERROR_QUIET RESULT_VARIABLE found)
    if(found EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
      list(APPEND rbfilter_lazy_packages "${owner}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES rbfilter_lazy_packages)
  list(JOIN rbfilter_lazy_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
elseif(NOT WIN32)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  if(TARGET rbexport_xlsx)
    # rbdump's export --format xlsx.
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libxlsxwriter4")
  endif()
endif()

include(CPack)
