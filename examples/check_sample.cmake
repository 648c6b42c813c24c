# SPDX-License-Identifier: MIT
# Regenerates the sample database into WORK_DIR and compares it byte for byte with SAMPLE_DIR.
#   cmake -DMAKE_SAMPLE=... -DSAMPLE_DIR=... -DWORK_DIR=... -P check_sample.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MAKE_SAMPLE}" "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_sample failed with ${status}")
endif()
file(GLOB generated RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
file(GLOB committed RELATIVE "${SAMPLE_DIR}" "${SAMPLE_DIR}/*.RBF")
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "make_sample writes ${generated}, examples/sample holds ${committed}")
endif()
foreach(name IN LISTS generated)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    "${WORK_DIR}/${name}" "${SAMPLE_DIR}/${name}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "examples/sample/${name} is not what make_sample writes now; "
      "run: make_sample examples/sample")
  endif()
endforeach()
message(STATUS "sample database current: ${generated}")
