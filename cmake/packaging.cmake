# Installing and packaging: the tool, the patcher stub it embeds, the manual
# and the examples. A Windows tree installs them side by side, as the zip
# hands them out; a Linux tree in the usual places, for the .deb and the
# .tar.gz. The manual keeps its place beside examples/, so its links hold.
include(GNUInstallDirs)
if(WIN32)
  set(SP_INSTALL_BIN .)
  set(SP_INSTALL_STUB .)
  set(SP_INSTALL_DOC .)
else()
  set(SP_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
  set(SP_INSTALL_STUB ${CMAKE_INSTALL_DATADIR}/selfpatch)
  set(SP_INSTALL_DOC ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS selfpatch RUNTIME DESTINATION ${SP_INSTALL_BIN})
# The very stub built into the tool: the bare patcher, for --stub.
install(PROGRAMS ${SP_STUB_EXE} DESTINATION ${SP_INSTALL_STUB} RENAME patcher.exe)
install(FILES docs/selfpatch.md docs/signing.md DESTINATION ${SP_INSTALL_DOC}/docs)
install(FILES examples/demo.toml examples/demo-original.bin examples/demo_original.py
              examples/full-example.toml
        DESTINATION ${SP_INSTALL_DOC}/examples)

set(CPACK_PACKAGE_NAME selfpatch)
set(CPACK_PACKAGE_VENDOR selfpatch)
set(CPACK_PACKAGE_CONTACT "selfpatch developers <selfpatch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-contained file patchers for Windows")
set(CPACK_PACKAGE_DESCRIPTION "selfpatch builds small Windows patcher programs from a patch \
description or from two files, looks inside them and applies them without a window.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/selfpatch")
# The tool as shipped: optimised and without its debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME selfpatch-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME selfpatch-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The C and C++ run-time libraries the tool links, with their versions.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# The .deb unpacked into a scratch root, and the tool run from there once.
if(NOT WIN32 AND NOT SP_SANITIZE)
  add_test(NAME deb_installs_and_runs
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/deb-check
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/tests/package/deb_installs.cmake)
endif()
