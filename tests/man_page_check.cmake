# SPDX-License-Identifier: MIT
# Checks that the manual page and `rbdump --help` agree: every subcommand, positional argument
# and long option in the help of rbdump and of each subcommand appears in the page, and every
# long option in the page is one that rbdump takes.
#   cmake -DRBDUMP=path/to/rbdump -DMAN_PAGE=docs/rbdump.1.in -P man_page_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var RBDUMP MAN_PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

function(run_help out)
  execute_process(COMMAND "${RBDUMP}" ${ARGN} --help
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "rbdump ${ARGN} --help exited with ${status}: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The first word of each line of the help's section `heading` (case ignored), up to the next
# line that does not start with white space.
function(section_words out text heading)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(words)
  set(inside FALSE)
  foreach(line IN LISTS lines)
    string(TOLOWER "${line}" lower)
    if(lower MATCHES "^${heading}:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^[ \t]+([A-Za-z][A-Za-z0-9_-]*)")
      list(APPEND words "${CMAKE_MATCH_1}")
    elseif(inside AND NOT line MATCHES "^[ \t]")
      set(inside FALSE)
    endif()
  endforeach()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

function(long_options out text)
  string(REGEX MATCHALL "--[A-Za-z][A-Za-z0-9-]*" found "${text}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

run_help(top)
section_words(subcommands "${top}" "subcommands")
long_options(options "${top}")
section_words(positionals "${top}" "positionals")
if(NOT subcommands OR NOT options)
  message(FATAL_ERROR "no subcommand or no option found in rbdump --help:\n${top}")
endif()
foreach(sub IN LISTS subcommands)
  run_help(text ${sub})
  long_options(found "${text}")
  list(APPEND options ${found})
  section_words(found "${text}" "positionals")
  list(APPEND positionals ${found})
endforeach()
list(REMOVE_DUPLICATES options)
list(REMOVE_DUPLICATES positionals)

# The page as text: font changes dropped, \- as -, and \e as a backslash.
file(READ "${MAN_PAGE}" page)
string(REGEX REPLACE "\\\\f(\\[[A-Z]*\\]|[BIRP])" "" page "${page}")
string(REPLACE "\\-" "-" page "${page}")
string(REPLACE "\\e" "\\" page "${page}")
# Comment lines say nothing about the interface.
string(REGEX REPLACE "(^|\n)\\.\\\\\"[^\n]*" "" page "${page}")
set(page "\n${page}\n")

set(missing)
foreach(word IN LISTS subcommands positionals options)
  if(NOT page MATCHES "[^A-Za-z0-9_-]${word}[^A-Za-z0-9_-]")
    list(APPEND missing "${word}")
  endif()
endforeach()
long_options(documented "${page}")
list(REMOVE_DUPLICATES documented)
set(stale)
foreach(option IN LISTS documented)
  if(NOT option IN_LIST options)
    list(APPEND stale "${option}")
  endif()
endforeach()

if(missing OR stale)
  message(FATAL_ERROR "${MAN_PAGE} and rbdump --help disagree\n"
    "  in the help, not in the page: ${missing}\n"
    "  in the page, not in the help: ${stale}")
endif()
list(LENGTH subcommands n_sub)
list(LENGTH options n_opt)
list(LENGTH positionals n_pos)
message(STATUS "manual page lists ${n_sub} subcommands, ${n_pos} positionals, ${n_opt} options")
