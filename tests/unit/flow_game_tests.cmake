# The whole game over the fakes: controller, screens, board view and sound.
gridlark_test(game_flow_test ${CMAKE_CURRENT_LIST_DIR}/game_flow_test.cpp)
target_link_libraries(game_flow_test PRIVATE gridlark_board)
