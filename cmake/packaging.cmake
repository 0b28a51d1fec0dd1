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
# The files the manual's examples work on.
install(FILES examples/hello/hello.toml examples/hello/hello-1.0.txt examples/hello/bad.toml
        DESTINATION ${SP_INSTALL_DOC}/examples/hello)
install(FILES examples/sample/game.exe examples/sample/game-fixed.exe
              examples/sample/game-1.0.exe examples/sample/game-1.0-fixed.exe
              examples/sample/game-1.1.exe examples/sample/game-1.1-fixed.exe
              examples/sample/make_samples.py
        DESTINATION ${SP_INSTALL_DOC}/examples/sample)

# What Debian asks of a package beside the program: the copyright notices
# (the tool's and those of the header-only libraries compiled into it), the
# changelog and a manual page, the last two compressed as gzip -9n. The
# sanitizer tree packages nothing.
if(NOT WIN32 AND NOT SP_SANITIZE)
  set(SP_DOC_GZ ${CMAKE_BINARY_DIR}/package-docs)
  add_custom_command(OUTPUT ${SP_DOC_GZ}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SP_DOC_GZ}
    COMMAND sh -c "gzip -9 -n -c '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${SP_DOC_GZ}/changelog.gz'"
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
  # Made from the built tool's own help texts, so it says what the tool does.
  add_custom_command(OUTPUT ${SP_DOC_GZ}/selfpatch.1.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:selfpatch> -DOUT=${SP_DOC_GZ}/selfpatch.1.gz
            -DWORK=${SP_DOC_GZ}/man -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS selfpatch ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake VERBATIM)
  add_custom_target(selfpatch_manpage ALL
    DEPENDS ${SP_DOC_GZ}/changelog.gz ${SP_DOC_GZ}/selfpatch.1.gz)
  # Made by ./run package and by a whole build; `cmake --install` after
  # ./run build, which makes the programs alone, goes on without them (the
  # package's test makes sure the .deb has them).
  install(FILES packaging/copyright DESTINATION ${SP_INSTALL_DOC})
  install(FILES ${SP_DOC_GZ}/changelog.gz DESTINATION ${SP_INSTALL_DOC} OPTIONAL)
  install(FILES ${SP_DOC_GZ}/selfpatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endif()
# Installing builds nothing: ./run package builds what the packages hold
# (the programs, the manual page), and the test suites stay out of it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME selfpatch)
set(CPACK_PACKAGE_VENDOR selfpatch)
set(CPACK_PACKAGE_CONTACT "selfpatch developers <selfpatch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-contained file patchers for Windows")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "selfpatch builds small Windows patcher programs from a patch
description (TOML) or from two files, looks inside them, and applies,
verifies and undoes them without a window, on Linux too.")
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
  # libcrypto is loaded only to name a signed patcher's signer: without it
  # inspect says so and everything else works.
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  string(REGEX MATCH "^[0-9]+" SP_OPENSSL_MAJOR "${OPENSSL_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl${SP_OPENSSL_MAJOR}")
endif()
include(CPack)

# The .deb unpacked into a scratch root, and the tool run from there once.
if(NOT WIN32 AND NOT SP_SANITIZE)
  add_test(NAME deb_installs_and_runs
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/deb-check
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/tests/package/deb_installs.cmake)
  add_test(NAME deb_passes_lintian
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/deb-lintian
            -P ${CMAKE_SOURCE_DIR}/tests/package/deb_lintian.cmake)
endif()
