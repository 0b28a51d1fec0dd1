# Makes the .deb of the tree BUILD, unpacks it into a scratch root under WORK
# as dpkg would install it, and runs the unpacked tool: --version, and a
# patcher built from an unpacked example with the built-in stub, which must be
# the unpacked patcher.exe. The unpacked tool must be stripped.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command} failed (${code}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake -G DEB -B ${WORK}/packages)
file(GLOB debs ${WORK}/packages/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} .deb files: ${debs}")
endif()

run(dpkg-deb --field ${debs} Package Version Depends)
message(STATUS "${out}")
if(NOT out MATCHES "Package: selfpatch\nVersion: ${VERSION}\nDepends: .*libc6")
  message(FATAL_ERROR "unexpected control fields:\n${out}")
endif()

set(root ${WORK}/root)
run(dpkg -x ${debs} ${root})
set(tool ${root}/usr/bin/selfpatch)
set(stub ${root}/usr/share/selfpatch/patcher.exe)
set(docs ${root}/usr/share/doc/selfpatch)
foreach(file ${tool} ${stub} ${docs}/docs/selfpatch.md ${docs}/examples/full-example.toml)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()

run(${tool} --version)
if(NOT out STREQUAL "selfpatch ${VERSION}\n")
  message(FATAL_ERROR "${tool} --version printed: ${out}")
endif()

run(${tool} build ${docs}/examples/demo.toml -o ${WORK}/demo-patch.exe)
file(SIZE ${stub} stub_size)
file(READ ${stub} stub_bytes HEX)
file(READ ${WORK}/demo-patch.exe head HEX LIMIT ${stub_size})
if(NOT head STREQUAL stub_bytes)
  message(FATAL_ERROR "the patcher built by the packaged tool does not start with the packaged stub")
endif()

file(STRINGS ${tool} debug_sections REGEX "^\\.debug_info$")
if(debug_sections)
  message(FATAL_ERROR "${tool} carries debug information")
endif()
