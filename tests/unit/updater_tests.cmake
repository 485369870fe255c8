# Semantic versions, minisign verification, release documents and the updater plug-in with the
# Linux back end's fetcher, install and probe. gridlark_host_linux comes from host/, which must
# be added before tests/unit.
if(TARGET gridlark_host_linux)
  gridlark_test(updater_test
    ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_trial_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_fetch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/install_location_test.cpp)
  # The fetcher is tested against a local HTTPS server (Debian's cpp-httplib library).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GRIDLARK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(updater_test PRIVATE gridlark_host_linux PkgConfig::GRIDLARK_HTTPLIB)
  # A real program for this machine that the install tests publish as the new version (its
  # other behaviours are chosen by a line at the end of its file; see release_stand_in.cpp).
  add_executable(release-stand-in ${CMAKE_CURRENT_LIST_DIR}/release_stand_in.cpp)
  # Signed but broken releases: one that crashes at start, one that never opens its window,
  # and one linked to a library that is not there (no search path leads to it).
  add_executable(release-stand-in-crashes ${CMAKE_CURRENT_LIST_DIR}/release_stand_in.cpp)
  target_compile_definitions(release-stand-in-crashes PRIVATE STAND_IN_CRASHES)
  add_executable(release-stand-in-hangs ${CMAKE_CURRENT_LIST_DIR}/release_stand_in.cpp)
  target_compile_definitions(release-stand-in-hangs PRIVATE STAND_IN_HANGS)
  add_library(gridlark-gone-library SHARED ${CMAKE_CURRENT_LIST_DIR}/gone_library.cpp)
  set_target_properties(gridlark-gone-library PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gone-library)
  add_executable(release-stand-in-needs-library ${CMAKE_CURRENT_LIST_DIR}/release_stand_in.cpp)
  target_compile_definitions(release-stand-in-needs-library PRIVATE STAND_IN_NEEDS_LIBRARY)
  target_link_libraries(release-stand-in-needs-library PRIVATE gridlark-gone-library)
  set_target_properties(release-stand-in-needs-library PROPERTIES SKIP_BUILD_RPATH TRUE)
  # Each starts as a release of gridlark does: with the back end's settling of an update.
  foreach(stand_in release-stand-in release-stand-in-crashes release-stand-in-hangs
      release-stand-in-needs-library)
    target_link_libraries(${stand_in} PRIVATE gridlark_host_linux)
  endforeach()
  add_dependencies(updater_test release-stand-in release-stand-in-crashes release-stand-in-hangs
    release-stand-in-needs-library)
  target_compile_definitions(updater_test PRIVATE
    GRIDLARK_RELEASE_STAND_IN="$<TARGET_FILE:release-stand-in>"
    GRIDLARK_RELEASE_CRASHES="$<TARGET_FILE:release-stand-in-crashes>"
    GRIDLARK_RELEASE_HANGS="$<TARGET_FILE:release-stand-in-hangs>"
    GRIDLARK_RELEASE_NEEDS_LIBRARY="$<TARGET_FILE:release-stand-in-needs-library>")
else()
  message(STATUS "updater_test skipped: the Linux host (gridlark_host_linux) is not part of this build")
endif()
