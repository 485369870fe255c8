# Board view (layout, pointer input, renderer, effects) and the applied
# looks. Included from this folder's CMakeLists.txt after gridlark_test.
gridlark_test(board_test
  ${CMAKE_CURRENT_LIST_DIR}/board_view_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/looks_test.cpp
)
target_link_libraries(board_test PRIVATE gridlark_board)
