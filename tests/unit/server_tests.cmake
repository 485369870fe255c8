# The platform test server's routes, file checks, report log, command line and key sync
# accounts, driven without the network. Included from this folder's CMakeLists.txt after GTest.
if(TARGET gridlark_platform_server_lib)
  add_executable(platform_server_test
    ${CMAKE_CURRENT_LIST_DIR}/platform_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_limits_test.cpp)
  target_link_libraries(platform_server_test PRIVATE
    gridlark_platform_server_lib GTest::gtest_main)
  gtest_discover_tests(platform_server_test DISCOVERY_TIMEOUT 60)
endif()
