# The Linux host's effect layer without a display: the canvas interface over Cairo, the motion's
# frames drawn through it, and the bridge's effect commands. Included from this folder's
# CMakeLists.txt after GTest.
if(TARGET gridlark_host_cairo AND TARGET gridlark_host_core)
  gridlark_test(host_fx_test ${CMAKE_CURRENT_LIST_DIR}/host_fx_test.cpp)
  target_link_libraries(host_fx_test PRIVATE gridlark_host_cairo gridlark_host_core)
endif()

# The look of the host's effect beside the page's: a seeded frame drawn through Cairo and the
# same canvas calls drawn by Chromium, compared pixel by pixel (with side-by-side pictures).
if(TARGET gridlark_host_cairo AND NOT GRIDLARK_SANITIZE)
  add_executable(fx-look-frame ${CMAKE_CURRENT_LIST_DIR}/fx_look_frame.cpp)
  target_link_libraries(fx-look-frame PRIVATE gridlark_host_cairo)
  find_program(NODE node REQUIRED)
  add_test(NAME browser_host_fx_look
    COMMAND ${NODE} --test ${CMAKE_CURRENT_LIST_DIR}/host_fx_look.test.mjs)
  set_tests_properties(browser_host_fx_look PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE
    ENVIRONMENT "FX_LOOK_FRAME=$<TARGET_FILE:fx-look-frame>;GRIDLARK_SHOTS=${PROJECT_SOURCE_DIR}/build/e2e-shots")
endif()
