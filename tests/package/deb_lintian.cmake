# Makes the .deb of the tree BUILD and has lintian judge it as Debian
# would: no error and no warning. Tags of lower rank (info, pedantic) are
# shown, not failed on.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake -G DEB
                        -B ${WORK}/packages
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cpack failed (${code}):\n${out}${err}")
endif()
file(GLOB debs ${WORK}/packages/*.deb)

# lintian refuses to run as root unless told that it may.
execute_process(COMMAND lintian --allow-root --fail-on error,warning --display-info ${debs}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian:\n${out}${err}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "lintian found errors or warnings in ${debs} (exit ${code})")
endif()
