# SPDX-License-Identifier: MIT
# Writes the header that embeds the view page's script and style in rbdump: each file's bytes as
# a char array and the hash that the page's Content-Security-Policy allows it by
# ('sha256-' and the base64 of the SHA-256 of exactly those bytes).
#   cmake -DSCRIPT=page.js -DSTYLE=page.css -DOUTPUT=view_assets.h -P embed_assets.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SCRIPT STYLE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(base64_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

function(base64_char out index)
  string(SUBSTRING "${base64_alphabet}" ${index} 1 char)
  set(${out} "${char}" PARENT_SCOPE)
endfunction()

# The base64 form of a SHA-256 given in hex (64 digits, 32 bytes): ten groups of three bytes,
# then two bytes padded with one '='.
function(sha256_base64 out hex)
  set(text "")
  foreach(start RANGE 0 54 6)
    string(SUBSTRING "${hex}" ${start} 6 group)
    math(EXPR n "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${n} >> ${shift}) & 63")
      base64_char(char ${index})
      string(APPEND text "${char}")
    endforeach()
  endforeach()
  string(SUBSTRING "${hex}" 60 4 group)
  math(EXPR n "0x${group} << 2")
  foreach(shift 12 6 0)
    math(EXPR index "(${n} >> ${shift}) & 63")
    base64_char(char ${index})
    string(APPEND text "${char}")
  endforeach()
  set(${out} "${text}=" PARENT_SCOPE)
endfunction()

# Appends to `header` the array and hash of one file; `closing` is the end tag that must not
# appear in it, or the file would end its element early.
function(embed name path closing)
  file(READ "${path}" text)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${closing}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${path} holds ${closing}, which would end its element in the page")
  endif()
  string(FIND "${text}" "<!--" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${path} holds <!--")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  math(EXPR last "${digits} - 1")
  # Lines of 16 bytes.
  set(bytes "")
  foreach(start RANGE 0 ${last} 32)
    string(SUBSTRING "${hex}" ${start} 32 line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," line "${line}")
    string(APPEND bytes "    ${line}\n")
  endforeach()
  file(SHA256 "${path}" digest)
  sha256_base64(hash "${digest}")
  string(APPEND header
    "inline constexpr char k${name}[${size}] = {\n${bytes}};\n"
    "inline constexpr const char *k${name}Hash = \"sha256-${hash}\";\n\n")
  set(header "${header}" PARENT_SCOPE)
endfunction()

string(CONCAT header "// Written by embed_assets.cmake from tools/rbdump/view; do not edit.\n"
  "#ifndef RBDUMP_VIEW_ASSETS_H\n#define RBDUMP_VIEW_ASSETS_H\n\nnamespace rbdump {\n\n")
embed(ViewScript "${SCRIPT}" "</script")
embed(ViewStyle "${STYLE}" "</style")
string(APPEND header "} // namespace rbdump\n\n#endif\n")
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
