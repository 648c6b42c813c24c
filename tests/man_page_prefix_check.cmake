# SPDX-License-Identifier: MIT
# Installs rbdump (the Tools component) into two scratch prefixes and checks that each manual
# page names the documents where that install put them.
#   cmake -DBUILD_DIR=build -DWORK=scratch -DDOCDIR=share/doc/rbfilter -DMANDIR=share/man
#         [-DGZIP=gzip] -P man_page_prefix_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK DOCDIR MANDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
foreach(prefix "${WORK}/one" "${WORK}/other place")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component Tools
    --prefix "${prefix}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed: ${errors}")
  endif()
  set(page "${prefix}/${MANDIR}/man1/rbdump.1")
  if(GZIP)
    execute_process(COMMAND "${GZIP}" -dc "${page}.gz" RESULT_VARIABLE status
      OUTPUT_VARIABLE text)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${page}.gz cannot be read")
    endif()
  else()
    file(READ "${page}" text)
  endif()
  foreach(document rbdump.md packaging.md)
    if(NOT EXISTS "${prefix}/${DOCDIR}/${document}")
      message(FATAL_ERROR "the install put no ${document} in ${prefix}/${DOCDIR}")
    endif()
    string(FIND "${text}" "\n.I ${prefix}/${DOCDIR}/${document}\n" at)
    if(at LESS 0)
      string(REGEX MATCHALL "\n.I [^\n]*${document}" named "${text}")
      message(FATAL_ERROR "the page installed in ${prefix} does not name "
        "${prefix}/${DOCDIR}/${document}; it names: ${named}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK}")
