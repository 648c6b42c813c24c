# SPDX-License-Identifier: MIT
# Checks a built rbfilter.dll from its PE headers:
#   - a 32-bit x86 image;
#   - its export table names exactly the routines that include/rbfilter.h declares with RBF_API,
#     undecorated (no leading underscore, no @N);
#   - it imports from system DLLs only (the compiler's runtime is linked in);
#   - its version resource carries the project version.
# cmake -DOBJDUMP=<objdump> -DDLL=<rbfilter.dll> -DHEADER=<rbfilter.h> -DVERSION=<x.y.z>
#       -P check_dll.cmake
# With -DREADER=ON the DLL is rbfilter_reader.dll and the header rbfilter_reader.h: its exports
# are the routines declared with RBR_API, and it carries no version resource.
cmake_policy(VERSION 3.25)

foreach(var OBJDUMP DLL HEADER VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dll.cmake needs -D${var}=...")
  endif()
endforeach()

set(allowed_imports KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll ntdll.dll)
set(failures "")

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

if(NOT dump MATCHES "file format pei-i386")
  list(APPEND failures "not a 32-bit x86 PE image")
endif()

# Exported names: the lines of the "[Ordinal/Name Pointer] Table" up to the next blank line.
string(REPLACE "\n" ";" lines "${dump}")
set(exports "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    else()
      set(in_names OFF)
    endif()
  endif()
endforeach()

set(declared "")
if(READER)
  file(STRINGS ${HEADER} declarations REGEX "^RBR_API ")
  foreach(line IN LISTS declarations)
    if(line MATCHES "[ *](rbr_[a-z_]+)\\(")
      list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(LENGTH declared declared_count)
  if(declared_count LESS 20)
    message(FATAL_ERROR "expected the rbr_ routines in ${HEADER}, found ${declared_count}")
  endif()
else()
  file(STRINGS ${HEADER} declarations REGEX "^RBF_API ")
  foreach(line IN LISTS declarations)
    if(line MATCHES "RBF_CALL (Fx[A-Za-z]+)\\(")
      list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(LENGTH declared declared_count)
  if(NOT declared_count EQUAL 20)
    message(FATAL_ERROR "expected 20 RBF_API routines in ${HEADER}, found ${declared_count}")
  endif()
endif()

list(SORT exports)
list(SORT declared)
if(NOT exports STREQUAL declared)
  set(extra ${exports})
  list(REMOVE_ITEM extra ${declared})
  set(missing ${declared})
  if(exports)
    list(REMOVE_ITEM missing ${exports})
  endif()
  list(APPEND failures "exports differ from the header: extra [${extra}] missing [${missing}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
  string(TOLOWER "${name}" lower)
  set(known OFF)
  foreach(allowed IN LISTS allowed_imports)
    string(TOLOWER "${allowed}" allowed)
    if(lower STREQUAL allowed)
      set(known ON)
    endif()
  endforeach()
  if(NOT known)
    list(APPEND failures "imports ${name}, which is not a system DLL")
  endif()
endforeach()
if(NOT imports MATCHES "KERNEL32.dll")
  list(APPEND failures "no imports from KERNEL32.dll (the global-memory functions)")
endif()

# The version resource's strings are UTF-16: "FileVersion" followed by its value.
# Only plain words are kept: a stray "[" or ";" among the other strings of the image would break
# the list apart or join it up wrongly.
set(file_version "")
if(NOT READER)
  file(STRINGS ${DLL} resource_strings ENCODING UTF-16LE REGEX "^[A-Za-z0-9._ ]+$")
  list(FIND resource_strings "FileVersion" at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET resource_strings ${at} file_version)
  endif()
  if(NOT file_version STREQUAL VERSION)
    list(APPEND failures "version resource FileVersion is '${file_version}', not '${VERSION}'")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(JOIN exports " " export_text)
list(JOIN imports " " import_text)
message(STATUS "${DLL}: exports ${export_text}; imports ${import_text}; version ${file_version}")
