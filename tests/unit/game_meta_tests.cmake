# The whole game with the real meta hub over the fakes. Included from this folder's
# CMakeLists.txt after GTest.
gridlark_test(game_meta_test ${CMAKE_CURRENT_LIST_DIR}/game_meta_test.cpp)
target_link_libraries(game_meta_test PRIVATE gridlark_board gridlark_meta)
