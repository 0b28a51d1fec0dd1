# Fails when a file of a lower layer includes from a layer above it, or
# includes windows.h: the portable core must build and be tested without
# the dialogs, the tool or the OS headers. Run with -DROOT=<source tree>.
cmake_minimum_required(VERSION 3.25)
# Each layer and what its files may not include. The format reads no files:
# of the platform it takes only where memory comes from (platform/allocate.h).
set(rules
  "platform|patchdata/ engine/ ui/ tool/"
  "patchdata|platform/file platform/tool_files platform/memory_files engine/ ui/ tool/ windows.h"
  "engine|ui/ tool/ windows.h")
set(broken "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 forbidden)
  separate_arguments(forbidden)
  file(GLOB_RECURSE sources ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      foreach(what IN LISTS forbidden)
        string(FIND "${line}" "${what}" at)
        if(at GREATER_EQUAL 0)
          list(APPEND broken "${source}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "includes that cross the layers:\n  ${text}")
endif()
message(STATUS "${ROOT}: every layer includes only the layers below it")
