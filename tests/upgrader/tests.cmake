include(${PROJECT_SOURCE_DIR}/cmake/Catalogue.cmake)
if(QORV_PLATFORM STREQUAL "win32")
  # Under Wine: the catalogue's message boxes, the upgrade dialogs on the
  # headless backend, the check that the application's end ends a waiting
  # check (against the fault server, started through tests/servers'
  # Windows part), and the channel and rollout suites against nginx, which
  # NginxProcess starts under Wine. catalogue_test.cpp's tests that pick the
  # language through LC_ALL skip (the system's language does not follow it
  # on Windows). The rest stays Linux-only for now: in the component and
  # session suites a pending file loses its temporary attribute under Wine
  # (session_test's first case); a pending file's source tag, which a
  # resumed download needs, lives in an alternate data stream, which Wine's
  # file systems do not keep, so the resume suite's cut download starts
  # again from the first byte there (as on a volume without streams); the bounds and
  # preflight suites need small file systems (tmpfs mounts); the progress
  # rate suite reads GLib's clock; the restart suite needs the applier's
  # stand-in; the GUI scenarios need GTK.
  qorv_add_test(NAME catalogue_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/catalogue_messages_test.cpp
    LIBS qorv_upgrader)
  qorv_add_catalogue(catalogue_tests)
  qorv_add_test(NAME upgrader_dialogs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
    LIBS qorv_upgrader)
  qorv_add_catalogue(upgrader_dialogs_tests)
  qorv_upgrader_resources(upgrader_dialogs_tests)
  qorv_add_test(NAME upgrader_terminate_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminate_test.cpp
    LIBS qorv_upgrader)
  # What the program tells once: the release whose program file is another
  # version (on the fault server). The refusal-once tests skip under Wine:
  # the state folder is the profile's there, which no variable moves.
  qorv_add_test(NAME upgrader_notice_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mismatch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/refusal_once_test.cpp
    LIBS qorv_upgrader)
  qorv_add_catalogue(upgrader_notice_tests)
  qorv_upgrader_resources(upgrader_notice_tests)
  foreach(_suite channel rollout)
    qorv_add_test(NAME upgrader_${_suite}_tests
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_suite}_test.cpp
      LIBS qorv_upgrader)
    qorv_add_catalogue(upgrader_${_suite}_tests)
    qorv_upgrader_resources(upgrader_${_suite}_tests)
  endforeach()
  return()
endif()
qorv_add_test(NAME catalogue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/catalogue_messages_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(catalogue_tests)

# The upgrade dialogs on the headless backend, with the real component.
qorv_add_test(NAME upgrader_dialogs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_dialogs_tests)
qorv_upgrader_resources(upgrader_dialogs_tests)

# The upgrade component and its session against real servers on loopback
# (nginx and the scripted fault server), with the headless backend. The
# session hands every block from the worker to the main thread, so the
# thread sanitizer runs it too.
qorv_add_test(NAME upgrader_component_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auAutoUpgrader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/abort_question_test.cpp
  LIBS qorv_upgrader
  LABELS "unit;thread")
qorv_add_catalogue(upgrader_component_tests)
qorv_upgrader_resources(upgrader_component_tests)

# The same dialogs on the real toolkit under Xvfb, over a maximized window:
# a small harness shows them, the script looks and answers from outside.
# The dialogs on the real toolkit: Linux only until the UI area has its
# Windows windows.
if(QORV_PLATFORM STREQUAL "linux")
add_executable(upgrader_dialogs_gui ${CMAKE_CURRENT_LIST_DIR}/dialogs_gui.cpp)
target_link_libraries(upgrader_dialogs_gui PRIVATE qorv_upgrader qorv_warnings)
qorv_add_catalogue(upgrader_dialogs_gui)
qorv_upgrader_resources(upgrader_dialogs_gui)
foreach(_scenario prompt password wizard password_over_wizard)
  add_test(NAME gui.upgrade_${_scenario}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/dialogs_gui_test.py ${_scenario}
      --exe $<TARGET_FILE:upgrader_dialogs_gui>)
  set_tests_properties(gui.upgrade_${_scenario} PROPERTIES LABELS "gui;nosan" TIMEOUT 120)
endforeach()
# The wizard's look on the real toolkit in every language, on its own Xvfb
# display.
add_executable(upgrader_dialogs_look_tests ${CMAKE_CURRENT_LIST_DIR}/dialogs_look_test.cpp)
target_include_directories(upgrader_dialogs_look_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(upgrader_dialogs_look_tests PRIVATE qorv_upgrader GTest::gtest GTest::gtest_main qorv_warnings)
qorv_add_catalogue(upgrader_dialogs_look_tests)
qorv_upgrader_resources(upgrader_dialogs_look_tests)
add_test(NAME gui.upgrade_wizard_look
  COMMAND ${QORV_XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:upgrader_dialogs_look_tests>)
set_tests_properties(gui.upgrade_wizard_look PROPERTIES LABELS "gui;nosan" TIMEOUT 120)
endif()

qorv_add_test(NAME upgrader_terminate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminate_test.cpp
  LIBS qorv_upgrader)

# The hand-over to the applier, with the real applier embedded as in the
# launcher and the applier tests' stand-in program.
if(TARGET qorv_applier AND TARGET applier_standin)
  qorv_add_test(NAME upgrader_restart_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/restart_test.cpp ${CMAKE_CURRENT_LIST_DIR}/revert_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/applier_write_test.cpp
    LIBS qorv_upgrader)
  qorv_add_catalogue(upgrader_restart_tests)
  qorv_embed_resources(upgrader_restart_tests NAME AUUPG TYPE AUUPG FILE $<TARGET_FILE:qorv_applier> DEPENDS qorv_applier)
  add_dependencies(upgrader_restart_tests applier_standin)
  target_compile_definitions(upgrader_restart_tests PRIVATE
    QORV_APPLIER_PATH="$<TARGET_FILE:qorv_applier>"
    QORV_STANDIN_PATH="$<TARGET_FILE:applier_standin>")
endif()

# qorv-check, run as the real program.
if(TARGET qorv-check)
  qorv_add_test(NAME upgrader_check_tool_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_tool_test.cpp
    LIBS qorv_platform)
  target_compile_definitions(upgrader_check_tool_tests PRIVATE QORV_CHECK_PATH="$<TARGET_FILE:qorv-check>")
  add_dependencies(upgrader_check_tool_tests qorv-check)
  if(QORV_CHANNEL_PRIVATE_KEY AND TARGET qorv-release)
    target_compile_definitions(upgrader_check_tool_tests PRIVATE
      QORV_RELEASE_PATH="$<TARGET_FILE:qorv-release>"
      QORV_CHANNEL_PRIVATE_KEY="${QORV_CHANNEL_PRIVATE_KEY}"
      QORV_CHANNEL_PUBLIC_KEY="${QORV_CHANNEL_PUBLIC_KEY}")
    add_dependencies(upgrader_check_tool_tests qorv-release)
  endif()
endif()

# Staged and halted releases: the component against nginx, and qorv-check
# playing many installations.
qorv_add_test(NAME upgrader_rollout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rollout_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_rollout_tests)
qorv_upgrader_resources(upgrader_rollout_tests)
if(TARGET qorv-check AND TARGET qorv-release AND QORV_CHANNEL_PRIVATE_KEY)
  target_compile_definitions(upgrader_rollout_tests PRIVATE
    QORV_CHECK_PATH="$<TARGET_FILE:qorv-check>"
    QORV_RELEASE_PATH="$<TARGET_FILE:qorv-release>"
    QORV_CHANNEL_PRIVATE_KEY="${QORV_CHANNEL_PRIVATE_KEY}"
    QORV_CHANNEL_PUBLIC_KEY="${QORV_CHANNEL_PUBLIC_KEY}")
  add_dependencies(upgrader_rollout_tests qorv-check qorv-release)
endif()

# A launcher that trusts one channel key, against nginx.
qorv_add_test(NAME upgrader_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_channel_tests)
qorv_upgrader_resources(upgrader_channel_tests)

# The checks before and during a session that the files can land, on small
# file systems mounted by the test.
qorv_add_test(NAME upgrader_preflight_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preflight_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_preflight_tests)
qorv_upgrader_resources(upgrader_preflight_tests)

# Downloads continued by the next session, against a server of one
# resumable file.
qorv_add_test(NAME upgrader_resume_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resume_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_resume_tests)
qorv_upgrader_resources(upgrader_resume_tests)

# The wizard's close question while the last block arrives, on the real
# launcher under Xvfb against a channel that holds that block back: each
# answer is honoured (Yes aborts, No ends the session with its finished
# page and the hand-over).
if(TARGET Qorv_test_portal)
foreach(_answer yes no)
  add_test(NAME gui.upgrade_abort_question_${_answer}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/abort_question_gui_test.py ${_answer}
      --exe $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:Qorv_test_portal_next>
      --next-version ${QORV_NEXT_VERSION_NUMBER} --port ${_qorv_test_port} --demo ${PROJECT_SOURCE_DIR}/demo
      ${_qorv_signing})
  set_tests_properties(gui.upgrade_abort_question_${_answer} PROPERTIES LABELS "gui;nosan" TIMEOUT 180
    RESOURCE_LOCK qorv_test_portal)
endforeach()
endif()

# What a hostile server can make a session write or send: files bounded by
# their signed size and by the room of their file system (small tmpfs
# mounts of the test's own), logins kept to the server they were typed for.
qorv_add_test(NAME upgrader_bounds_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_bounds_tests)
qorv_upgrader_resources(upgrader_bounds_tests)
if(TARGET qorv-check)
  target_compile_definitions(upgrader_bounds_tests PRIVATE QORV_CHECK_PATH="$<TARGET_FILE:qorv-check>")
  add_dependencies(upgrader_bounds_tests qorv-check)
  if(QORV_CHANNEL_PRIVATE_KEY)
    target_compile_definitions(upgrader_bounds_tests PRIVATE QORV_CHANNEL_PRIVATE_KEY="${QORV_CHANNEL_PRIVATE_KEY}")
  endif()
endif()

# How often the wizard is fed on a slow link, with the launcher's stored
# upgrade settings read from its form and the fault server's throttled file.
qorv_add_test(NAME upgrader_progress_rate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress_rate_test.cpp
  LIBS qorv_upgrader
  LABELS "unit;thread")
qorv_add_catalogue(upgrader_progress_rate_tests)
qorv_upgrader_resources(upgrader_progress_rate_tests)
target_compile_definitions(upgrader_progress_rate_tests PRIVATE QORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  QORV_LAUNCHER_BLOCK="${QORV_LAUNCHER_BLOCK}")

# What the program tells once: a release whose program file is another
# version than announced, and a program folder the user cannot write.
qorv_add_test(NAME upgrader_notice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mismatch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/refusal_once_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_notice_tests)
qorv_upgrader_resources(upgrader_notice_tests)
