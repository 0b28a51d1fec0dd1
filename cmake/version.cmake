# The version is written once, in project(). The tool's --version reads it
# from a generated header, and selfpatch.exe carries it in a version resource.
set(SP_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/tool/version.h.in ${SP_GENERATED_DIR}/tool/version.h @ONLY)
target_include_directories(sptool PUBLIC ${SP_GENERATED_DIR})
if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/tool/version.rc.in ${SP_GENERATED_DIR}/version.rc @ONLY)
  target_sources(selfpatch PRIVATE ${SP_GENERATED_DIR}/version.rc)

  # Read from the file itself, like the patcher's checks; the patcher has no
  # version resource, so the check is shown to fail on it.
  add_test(NAME selfpatch_exe_has_version_resource
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:selfpatch> -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/tests/package/check_version_resource.cmake)
  add_test(NAME version_check_finds_a_missing_resource
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:patcher> -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/tests/package/check_version_resource.cmake)
  set_tests_properties(version_check_finds_a_missing_resource PROPERTIES WILL_FAIL TRUE)
  set_tests_properties(selfpatch_exe_has_version_resource version_check_finds_a_missing_resource
    PROPERTIES LABELS static)
endif()
