# Screens, HUD and toasts over the fake document. Included from this
# folder's CMakeLists.txt after GTest.
gridlark_test(screen_test ${CMAKE_CURRENT_LIST_DIR}/screen_ui_test.cpp)
