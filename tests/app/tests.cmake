# The portal window: its logic under the headless backend, and the real
# program under Xvfb with openbox against the demo portal.
qorv_add_test(NAME app_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SplashScreenTests.cpp
  LIBS qorv_platform)
qorv_portal_window(app_tests ${QORV_TEST_PORTAL_HOST})
target_compile_definitions(app_tests PRIVATE QORV_BUILD_VERSION="${QORV_VERSION_NUMBER}")

string(REGEX REPLACE "^.*:" "" _qorv_test_port "${QORV_TEST_PORTAL_HOST}")
# The launchers under test trust the build tree's channel key: their channel
# is signed with its private half.
set(_qorv_signing)
if(QORV_CHANNEL_PRIVATE_KEY AND TARGET qorv-release)
  set(_qorv_signing --sign-key ${QORV_CHANNEL_PRIVATE_KEY} --release-tool $<TARGET_FILE:qorv-release>)
endif()
foreach(_scenario splash portal link frames close)
  add_test(NAME gui.${_scenario}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gui_test.py ${_scenario}
      --exe $<TARGET_FILE:Qorv_test_portal> --port ${_qorv_test_port}
      --demo ${PROJECT_SOURCE_DIR}/demo --splash ${PROJECT_SOURCE_DIR}/resources/splash.jpg)
  # One portal port for all of them: they run one at a time. The program
  # under ASan would report the toolkit's own leaks, so only the plain build
  # runs them.
  set_tests_properties(gui.${_scenario} PROPERTIES LABELS "gui;nosan" TIMEOUT 120 RESOURCE_LOCK qorv_test_portal)
endforeach()

# One whole upgrade of the real launcher, from its start as the running
# version to its restart as the next one, against a channel on the test
# portal's port.
add_test(NAME gui.upgrade_road
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_gui_test.py
    --exe $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:Qorv_test_portal_next>
    --next-version ${QORV_NEXT_VERSION_NUMBER} --port ${_qorv_test_port} --demo ${PROJECT_SOURCE_DIR}/demo
    ${_qorv_signing})
set_tests_properties(gui.upgrade_road PROPERTIES LABELS "gui;nosan" TIMEOUT 180 RESOURCE_LOCK qorv_test_portal)
# The same road with a new version that ends at once: the old one comes back.
add_test(NAME gui.upgrade_reverted
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_gui_test.py --broken
    --exe $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:applier_standin>
    --next-version ${QORV_NEXT_VERSION_NUMBER} --port ${_qorv_test_port} --demo ${PROJECT_SOURCE_DIR}/demo
    ${_qorv_signing})
set_tests_properties(gui.upgrade_reverted PROPERTIES LABELS "gui;nosan" TIMEOUT 180 RESOURCE_LOCK qorv_test_portal)
# The new version ended on its splash, before its portal window reports: by
# the window manager's close, or by SIGTERM. It stays installed.
foreach(_end close term)
  add_test(NAME gui.upgrade_ended_on_splash_${_end}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_gui_test.py --end-on-splash ${_end}
      --exe $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:Qorv_test_portal_next>
      --next-version ${QORV_NEXT_VERSION_NUMBER} --port ${_qorv_test_port} --demo ${PROJECT_SOURCE_DIR}/demo
      ${_qorv_signing})
  set_tests_properties(gui.upgrade_ended_on_splash_${_end} PROPERTIES LABELS "gui;nosan" TIMEOUT 180
    RESOURCE_LOCK qorv_test_portal)
endforeach()

# kill -9 during the upgrade: the launcher during its download (the real
# program, so under Xvfb and outside the sanitizer builds), and the applier
# during its moves and while it puts the old files back (a stand-in program,
# in every build).
add_test(NAME gui.upgrade_kill_download
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_kill_test.py download
    --exe $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:Qorv_test_portal_next>
    --next-version ${QORV_NEXT_VERSION_NUMBER} --port ${_qorv_test_port} --demo ${PROJECT_SOURCE_DIR}/demo
    ${_qorv_signing})
set_tests_properties(gui.upgrade_kill_download PROPERTIES LABELS "gui;nosan" TIMEOUT 120 RESOURCE_LOCK qorv_test_portal)
add_test(NAME upgrade.kill_applier
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_kill_test.py applier
    --applier $<TARGET_FILE:qorv_applier> --standin $<TARGET_FILE:applier_standin>)
set_tests_properties(upgrade.kill_applier PROPERTIES LABELS unit TIMEOUT 120)
add_test(NAME upgrade.kill_revert
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_kill_test.py revert
    --applier $<TARGET_FILE:qorv_applier> --standin $<TARGET_FILE:applier_standin>)
set_tests_properties(upgrade.kill_revert PROPERTIES LABELS unit TIMEOUT 120)
