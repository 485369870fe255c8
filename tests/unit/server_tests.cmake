# The platform test server's routes, file checks, report log, command line and key sync
# accounts, driven without the network. Included from this folder's CMakeLists.txt after GTest.
if(TARGET gridlark_platform_server_lib)
  # One scratch PostgreSQL server for the whole test run (tests/server/postgres-scratch.sh):
  # started before the first test that needs it, stopped after the last. Its folder is named
  # after the build tree, so two trees never share one.
  string(MD5 build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${build_hash}" 0 12 build_hash)
  set(GRIDLARK_TEST_POSTGRES_DIR "/tmp/gridlark-postgres-${build_hash}"
    CACHE INTERNAL "The scratch PostgreSQL server's folder during ctest")
  set(postgres_scratch ${PROJECT_SOURCE_DIR}/tests/server/postgres-scratch.sh)
  add_test(NAME server_postgres_start
    COMMAND bash ${postgres_scratch} start ${GRIDLARK_TEST_POSTGRES_DIR})
  set_tests_properties(server_postgres_start PROPERTIES
    FIXTURES_SETUP postgres LABELS server TIMEOUT 120)
  add_test(NAME server_postgres_stop
    COMMAND bash ${postgres_scratch} stop ${GRIDLARK_TEST_POSTGRES_DIR})
  set_tests_properties(server_postgres_stop PROPERTIES
    FIXTURES_CLEANUP postgres LABELS server TIMEOUT 60)

  add_executable(platform_server_test
    ${CMAKE_CURRENT_LIST_DIR}/platform_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/postgres_scratch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sqlite_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_limits_test.cpp)
  target_compile_definitions(platform_server_test PRIVATE
    GRIDLARK_POSTGRES_SCRATCH="${postgres_scratch}")
  target_link_libraries(platform_server_test PRIVATE
    gridlark_platform_server_lib PkgConfig::LIBPQ PkgConfig::SQLITE3 GTest::gtest_main)
  gtest_discover_tests(platform_server_test DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED postgres
    ENVIRONMENT "GRIDLARK_TEST_POSTGRES_DIR=${GRIDLARK_TEST_POSTGRES_DIR}")
endif()
