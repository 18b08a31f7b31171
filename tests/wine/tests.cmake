# What only the Windows build shows, run on this machine under Wine: the
# programs' import tables, qorv-fetch.exe line for line against the Linux
# qorv-fetch, and a signed download by qorv-check.exe. `make test-windows`
# runs them inside scripts/wine-env.sh, which gives Wine its prefix.
if(NOT QORV_PLATFORM STREQUAL "win32")
  return()
endif()
# The Linux build whose qorv-fetch the Windows one is compared with
# (`make test` builds it first).
set(QORV_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build/default CACHE PATH "Linux build folder for the comparisons")

set(_programs)
foreach(_target Qorv Qorv_next qorv_applier qorv-fetch qorv-check qorv-release)
  if(TARGET ${_target})
    list(APPEND _programs $<TARGET_FILE:${_target}>)
  endif()
endforeach()
add_test(NAME wine.import_table
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/import_table_test.py ${_programs})
set_tests_properties(wine.import_table PROPERTIES LABELS "wine" TIMEOUT 60)

if(TARGET qorv-fetch)
  add_test(NAME wine.fetch_parity
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/fetch_parity_test.py
      --linux ${QORV_LINUX_BUILD}/tools/fetch/qorv-fetch --windows $<TARGET_FILE:qorv-fetch>
      --server ${PROJECT_SOURCE_DIR}/tests/servers/faultserver.py)
  # Alone: its rows compare output, and other programs' load changes none
  # of it but may stretch the slow rows past their bounds.
  set_tests_properties(wine.fetch_parity PROPERTIES LABELS "wine" TIMEOUT 600 RUN_SERIAL TRUE)
endif()

if(TARGET qorv-check AND TARGET qorv-release)
  add_test(NAME wine.check_download
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_download_test.py
      --check $<TARGET_FILE:qorv-check> --release $<TARGET_FILE:qorv-release>)
  set_tests_properties(wine.check_download PROPERTIES LABELS "wine" TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The launchers' version resources, icons and applier, read from the files.
set(_versions)
foreach(_target Qorv Qorv_next Qorv_test_portal Qorv_test_portal_next)
  if(TARGET ${_target})
    get_target_property(_version ${_target} QORV_VERSION_RESOURCE)
    list(APPEND _versions $<TARGET_FILE:${_target}>=${_version})
  endif()
endforeach()
if(_versions)
  add_test(NAME wine.version_resource
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/version_resource_test.py
      --applier $<TARGET_FILE:qorv_applier> ${_versions})
  set_tests_properties(wine.version_resource PROPERTIES LABELS "wine" TIMEOUT 60)
endif()

# The per-user installer, silently in and out of this build's Wine prefix.
get_property(_setup GLOBAL PROPERTY QORV_WINDOWS_INSTALLER)
if(_setup AND TARGET Qorv)
  get_target_property(_version Qorv QORV_VERSION_RESOURCE)
  # Holds the installed program's file as the running launcher would.
  add_executable(wine_hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file.c)
  add_test(NAME wine.installer
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/installer_test.py
      --setup ${_setup} --program $<TARGET_FILE:Qorv> --version ${_version}
      --holder $<TARGET_FILE:wine_hold_file>)
  # Alone: it installs into the prefix's one user profile, which another
  # test's launcher would share.
  set_tests_properties(wine.installer PROPERTIES LABELS "wine" TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# One whole upgrade of the installed launcher on Wine's windows: the setup
# around the launcher built for the tests' portal host installs the running
# version, the demo server offers the next one on loopback, signed by the
# Linux build's qorv-release with the build tree's key. The windows are
# looked at and clicked from inside the session by win_probe.exe.
get_property(_test_setup GLOBAL PROPERTY WINDOWS_INSTALLER_TEST_PORTAL)
if(_test_setup AND TARGET Qorv_test_portal_next AND TARGET applier_standin AND QORV_CHANNEL_PRIVATE_KEY)
  add_executable(wine_win_probe ${CMAKE_CURRENT_LIST_DIR}/win_probe.c)
  string(REGEX REPLACE "^.*:" "" _port "${QORV_TEST_PORTAL_HOST}")
  add_test(NAME wine.upgrade
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/upgrade_test.py
      --setup ${_test_setup} --old $<TARGET_FILE:Qorv_test_portal> --next $<TARGET_FILE:Qorv_test_portal_next>
      --old-version ${QORV_VERSION_NUMBER} --next-version ${QORV_NEXT_VERSION_NUMBER}
      --standin $<TARGET_FILE:applier_standin> --probe $<TARGET_FILE:wine_win_probe>
      --port ${_port} --demo ${PROJECT_SOURCE_DIR}/demo --sign-key ${QORV_CHANNEL_PRIVATE_KEY}
      --release-tool ${QORV_LINUX_BUILD}/tools/release/qorv-release
      --out ${CMAKE_CURRENT_BINARY_DIR}/wine_upgrade)
  # Alone: it installs into the prefix's one user profile and serves on the
  # tests' portal port.
  set_tests_properties(wine.upgrade PROPERTIES LABELS "wine;gui" TIMEOUT 240 RUN_SERIAL TRUE
    RESOURCE_LOCK qorv_test_portal)
endif()
