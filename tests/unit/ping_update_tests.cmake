# The daily usage ping, over recording fakes (the update check is in the meta tests).
gridlark_test(ping_update_test
  ${CMAKE_CURRENT_LIST_DIR}/usage_ping_test.cpp)
