# Makes the .deb of the tree BUILD, unpacks it into a scratch root under WORK
# as dpkg would install it, and runs the unpacked tool: --version, and a
# patcher built from an unpacked example with the built-in stub, which must be
# the unpacked patcher.exe. The unpacked tool must be stripped.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_command.cmake)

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

# What Debian asks beside the program: the copyright, the changelog and the
# manual page, the last two compressed.
foreach(file ${docs}/copyright ${docs}/changelog.gz ${root}/usr/share/man/man1/selfpatch.1.gz)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()

# Installed as dpkg installs it, into a root of its own (this machine's own
# /usr is left alone), `man selfpatch` finds the page and shows it without a
# complaint from the formatter.
set(installed ${WORK}/installed)
file(MAKE_DIRECTORY ${installed}/var/lib/dpkg/info ${installed}/var/lib/dpkg/updates)
file(TOUCH ${installed}/var/lib/dpkg/status)
# The dependencies (libc6, libstdc++6) are this machine's, not in that root.
run(dpkg --root=${installed} --force-depends --force-script-chrootless --force-not-root
    -i ${debs})
run(dpkg --root=${installed} -L selfpatch)
if(NOT out MATCHES "/usr/share/man/man1/selfpatch.1.gz")
  message(FATAL_ERROR "dpkg lists no manual page:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${installed}/usr/share/man MANWIDTH=80
                        LC_ALL=C.UTF-8 man --warnings -P cat selfpatch
                RESULT_VARIABLE code OUTPUT_VARIABLE page ERROR_VARIABLE complaints)
if(NOT code EQUAL 0 OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "man selfpatch failed (${code}):\n${complaints}")
endif()
foreach(piece "selfpatch - makes self-contained file patchers for Windows" "selfpatch build"
              "selfpatch restore" "/usr/share/doc/selfpatch/docs/selfpatch.md")
  string(FIND "${page}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "man selfpatch does not say \"${piece}\":\n${page}")
  endif()
endforeach()
