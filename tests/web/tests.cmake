if(QORV_PLATFORM STREQUAL "win32")
  # The browser control's host, on Wine's windows on the display of the
  # session (scripts/wine-env.sh), against an in-process stand-in of the
  # system's control (OleStandIn.h). As the UI backend's window tests, in a
  # Wine desktop of their own, where hiding a window waits for no window
  # manager (2 s a case on the session's desktop); the desktop passes the
  # output on but not the exit code, which the log's summary gives instead.
  add_executable(web_ole_tests ${CMAKE_CURRENT_LIST_DIR}/OleHostTests.cpp)
  target_include_directories(web_ole_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(web_ole_tests PRIVATE qorv_platform_web GTest::gtest GTest::gtest_main qorv_warnings)
  add_test(NAME web.ole
    COMMAND sh -c
      "wine explorer /desktop=qorv-web-tests,1280x800 \"$1\" > \"$2\" 2>&1; cat \"$2\"; grep -q '^\\[  PASSED  \\]' \"$2\" && ! grep -q '^\\[  FAILED  \\]' \"$2\""
      sh $<TARGET_FILE:web_ole_tests> ${CMAKE_CURRENT_BINARY_DIR}/web_ole_tests.log)
  set_tests_properties(web.ole PROPERTIES LABELS "gui" TIMEOUT 120)
  return()
endif()

pkg_check_modules(QORV_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
qorv_add_test(NAME web_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OleDispatchTests.cpp
  LIBS qorv_platform_web PkgConfig::QORV_JSC)

# The WebKit peer on its own Xvfb display.
add_executable(web_gtk_tests ${CMAKE_CURRENT_LIST_DIR}/WebKitTests.cpp ${PROJECT_SOURCE_DIR}/tests/servers/DirectLoopback.cpp)
target_include_directories(web_gtk_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(web_gtk_tests PRIVATE qorv_platform_web GTest::gtest GTest::gtest_main qorv_warnings)
add_test(NAME web.gtk COMMAND ${QORV_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:web_gtk_tests>)
set_tests_properties(web.gtk PROPERTIES LABELS "gui;nosan" TIMEOUT 90
                     ENVIRONMENT "WEBKIT_DISABLE_COMPOSITING_MODE=1;WEBKIT_DISABLE_DMABUF_RENDERER=1")
