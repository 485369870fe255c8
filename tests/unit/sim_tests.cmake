# gridlark-sim: argument parsing, seeds and output lines, plus runs of the
# real executable. Included from this folder's CMakeLists.txt after GTest.
add_executable(sim_test ${CMAKE_CURRENT_LIST_DIR}/sim_test.cpp)
target_link_libraries(sim_test PRIVATE gridlark_sim_lib GTest::gtest_main)
# The command-line cases start the built tool by its path.
target_compile_definitions(sim_test PRIVATE GRIDLARK_SIM_EXE="$<TARGET_FILE:gridlark-sim>")
add_dependencies(sim_test gridlark-sim)
gtest_discover_tests(sim_test DISCOVERY_TIMEOUT 60)
