# The meta layer over the fakes. Included from this folder's CMakeLists.txt after GTest.
file(GLOB meta_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/meta_*_test.cpp)
if(meta_test_sources)
  gridlark_test(meta_test ${meta_test_sources})
  target_link_libraries(meta_test PRIVATE gridlark_meta)
endif()
