# Semantic versions, minisign verification, release documents and the updater plug-in with the
# Linux back end's fetcher, install and probe. gridlark_host_linux comes from host/, which must
# be added before tests/unit.
if(TARGET gridlark_host_linux)
  gridlark_test(updater_test
    ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_fetch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/install_location_test.cpp)
  # The fetcher is tested against a local HTTPS server (Debian's cpp-httplib library).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GRIDLARK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(updater_test PRIVATE gridlark_host_linux PkgConfig::GRIDLARK_HTTPLIB)
  # A real program for this machine that the install tests publish as the new version.
  add_executable(release-stand-in ${CMAKE_CURRENT_LIST_DIR}/release_stand_in.cpp)
  add_dependencies(updater_test release-stand-in)
  target_compile_definitions(updater_test PRIVATE
    GRIDLARK_RELEASE_STAND_IN="$<TARGET_FILE:release-stand-in>")
else()
  message(STATUS "updater_test skipped: the Linux host (gridlark_host_linux) is not part of this build")
endif()
