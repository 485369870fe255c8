# The daily usage ping and the desktop update check, over recording fakes.
gridlark_test(ping_update_test
  ${CMAKE_CURRENT_LIST_DIR}/usage_ping_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_check_test.cpp)
