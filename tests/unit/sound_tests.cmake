# The sound engine over the recording audio graph and hand-moved timers.
gridlark_test(sound_test ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp)
target_link_libraries(sound_test PRIVATE gridlark_board)
