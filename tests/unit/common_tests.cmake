# Shared foundations: calendar arithmetic, markup text, JSON field readers.
gridlark_test(common_test ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp)
