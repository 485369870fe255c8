# The desktop host's parts that need no display: built-in files, policy, navigation lock, URL
# opener, bridge. Included from this folder's CMakeLists.txt after GTest.
if(TARGET gridlark_host_core)
  gridlark_test(host_test
    ${CMAKE_CURRENT_LIST_DIR}/host_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_navigation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_bridge_test.cpp
  )
  target_link_libraries(host_test PRIVATE gridlark_host_core)
  # The opener's system part (the refusals never reach it).
  if(TARGET gridlark_host_linux)
    target_link_libraries(host_test PRIVATE gridlark_host_linux)
  endif()
  # The table embedded from the built page, when the page was built.
  if(TARGET gridlark_host_files)
    target_link_libraries(host_test PRIVATE gridlark_host_files)
    target_compile_definitions(host_test PRIVATE GRIDLARK_HOST_FILES)
  endif()
endif()
