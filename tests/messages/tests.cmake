qorv_add_test(NAME messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
  LIBS qorv_platform_messages
  LABELS unit thread)
qorv_add_test(NAME messages_app_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_loop_test.cpp
  LIBS qorv_platform_messages
  LABELS unit thread)
qorv_add_test(NAME messages_contracts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_contracts_test.cpp
  LIBS qorv_platform_messages
  LABELS unit thread)
# The hand-over's looks and sleeps are the Linux backend's own (on Windows
# the system's SendMessage hands over), and the test pins threads with
# pthreads and counts GLib's turns: Linux only.
if(QORV_PLATFORM STREQUAL "linux")
  qorv_add_test(NAME messages_handover_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/handover_test.cpp
    LIBS qorv_platform_messages
    LABELS unit thread)
endif()
# What only the Windows backend does: the system's message-only windows and
# cross-thread sends under the layer's kill.
if(QORV_PLATFORM STREQUAL "win32")
  qorv_add_test(NAME messages_win32_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_test.cpp
    LIBS qorv_platform_messages
    LABELS unit thread)
endif()
