# Fails unless FILE carries a version resource for VERSION (major.minor.patch):
# the fixed part Windows reads the numbers from, and the version as text.
cmake_minimum_required(VERSION 3.25)

# A 32-bit number as the hex digits of its 4 little-endian bytes.
function(le32_hex number out)
  set(hex "")
  foreach(shift 0 8 16 24)
    math(EXPR byte "(${number} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 byte)
    string(LENGTH "${byte}" digits)
    if(digits EQUAL 1)
      set(byte "0${byte}")
    endif()
    string(APPEND hex "${byte}")
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR high "(${major} << 16) | ${minor}")
math(EXPR low "${patch} << 16")
le32_hex(${high} high_hex)
le32_hex(${low} low_hex)
# VS_FIXEDFILEINFO: signature 0xFEEF04BD, structure version 1.0, then the file
# version, most significant half first.
set(fixed "bd04effe00000100${high_hex}${low_hex}")

# The text, as the resource holds it: UTF-16LE.
set(text "")
string(HEX "${VERSION}" ascii)
string(REGEX REPLACE "(..)" "\\100" text "${ascii}")

# Whether the hex digits of FILE hold those of the sought bytes at a byte
# boundary (an even digit offset).
function(holds_bytes bytes sought out)
  set(${out} FALSE PARENT_SCOPE)
  while(TRUE)
    string(FIND "${bytes}" "${sought}" at)
    if(at EQUAL -1)
      return()
    endif()
    math(EXPR odd "${at} % 2")
    if(NOT odd)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${bytes}" ${next} -1 bytes)
  endwhile()
endfunction()

file(READ ${FILE} bytes HEX)
holds_bytes("${bytes}" "${fixed}" found)
if(NOT found)
  message(FATAL_ERROR "${FILE}: no version resource for ${VERSION} (no fixed file info ${fixed})")
endif()
holds_bytes("${bytes}" "${text}" found)
if(NOT found)
  message(FATAL_ERROR "${FILE}: the version resource does not hold the text ${VERSION}")
endif()
message(STATUS "${FILE}: version resource ${VERSION}")
