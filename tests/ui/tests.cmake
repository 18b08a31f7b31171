# UI area: headless unit tests (with the program's pictures embedded, as the
# dialogs and the splash load them), the termination test in its own
# process, and, on Linux, short GTK checks that run on their own Xvfb
# display. The headless tests run under Wine too; Windows has no GTK, and
# checks its own windows' backend on Wine's windows instead.
qorv_add_test(NAME ui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FormsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/ControlsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PicturesTests.cpp
  LIBS qorv_platform_ui)
qorv_embed_resources(ui_tests
  NAME AUUPGRADEMSGICON TYPE ICO FILE ${PROJECT_SOURCE_DIR}/resources/upgrade-prompt.ico
  NAME AUPASSWORDICON TYPE ICO FILE ${PROJECT_SOURCE_DIR}/resources/password.ico
  NAME QORVICON TYPE ICO FILE ${PROJECT_SOURCE_DIR}/resources/qorv.ico
  NAME AUWIZARDPICTURE TYPE BMP FILE ${PROJECT_SOURCE_DIR}/resources/wizard-side.bmp
  NAME SPLASH TYPE JPEG FILE ${PROJECT_SOURCE_DIR}/resources/splash.jpg)
qorv_add_test(NAME ui_terminate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminateTests.cpp
  LIBS qorv_platform_ui)
if(NOT QORV_PLATFORM STREQUAL "linux")
  # The backend of the system's own windows, on Wine's windows (the cases
  # run in one process, one after another), on the display that
  # scripts/wine-env.sh gives the whole Wine session: a program with a
  # display of its own would leave the session's desktop on a screen that
  # goes with it. The cases run in a Wine desktop of their own.
  add_executable(ui_win32_tests ${CMAKE_CURRENT_LIST_DIR}/Win32BackendTests.cpp)
  target_include_directories(ui_win32_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(ui_win32_tests PRIVATE qorv_platform_ui GTest::gtest GTest::gtest_main qorv_warnings)
  qorv_embed_resources(ui_win32_tests
    NAME SPLASH TYPE JPEG FILE ${PROJECT_SOURCE_DIR}/resources/splash.jpg)
  qorv_add_wine_desktop_test(NAME ui.win32 TARGET ui_win32_tests DESKTOP qorv-ui-tests)
  # The upgrade dialogs photographed on Wine's windows, for the README
  # (scripts/win-dialog-shots.sh); not a test.
  add_executable(ui_win32_dialogs_shot ${CMAKE_CURRENT_LIST_DIR}/win32_dialogs_shot.cpp)
  target_link_libraries(ui_win32_dialogs_shot PRIVATE qorv_upgrader qorv_warnings)
  qorv_add_catalogue(ui_win32_dialogs_shot)
  qorv_upgrader_resources(ui_win32_dialogs_shot)
  qorv_embed_resources(ui_win32_dialogs_shot
    NAME SPLASH TYPE JPEG FILE ${PROJECT_SOURCE_DIR}/resources/splash.jpg)
  return()
endif()

add_executable(ui_gtk_tests ${CMAKE_CURRENT_LIST_DIR}/GtkTests.cpp)
target_include_directories(ui_gtk_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ui_gtk_tests PRIVATE qorv_platform_ui GTest::gtest GTest::gtest_main qorv_warnings)
add_test(NAME ui.gtk COMMAND ${QORV_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:ui_gtk_tests>)
set_tests_properties(ui.gtk PROPERTIES LABELS "gui;nosan" TIMEOUT 60)

# The GTK message box's nested loop with a worker sending, on its own Xvfb
# display.
add_executable(ui_gtk_messagebox_tests ${CMAKE_CURRENT_LIST_DIR}/GtkMessageBoxTests.cpp)
target_include_directories(ui_gtk_messagebox_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ui_gtk_messagebox_tests PRIVATE qorv_platform_ui GTest::gtest GTest::gtest_main qorv_warnings)
add_test(NAME ui.gtk_messagebox
  COMMAND ${QORV_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:ui_gtk_messagebox_tests>)
set_tests_properties(ui.gtk_messagebox PROPERTIES LABELS "gui;nosan" TIMEOUT 90)
