include(${PROJECT_SOURCE_DIR}/cmake/Resources.cmake)
set(_support_sources
  ${CMAKE_CURRENT_LIST_DIR}/auUtils_strings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auUtils_dates_test.cpp)
if(QORV_PLATFORM STREQUAL "linux")
  # Files and system routines against Linux's own extended attributes, modes,
  # zones set by TZ, XDG associations and process starts; on Windows the
  # system area's own Windows cases (tests/system) cover what lies beneath.
  list(APPEND _support_sources
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_system_test.cpp)
endif()
qorv_add_test(NAME support_tests SOURCES ${_support_sources} LIBS qorv_support)
qorv_embed_resources(support_tests NAME AUUPG TYPE AUUPG FILE ${CMAKE_CURRENT_LIST_DIR}/fixtures/auupg.bin)
target_compile_definitions(support_tests PRIVATE
  QORV_TEST_AUUPG_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/fixtures/auupg.bin")

# The layer's cryptography and the signed information file.
qorv_add_test(NAME support_channel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auChannel_test.cpp
  LIBS qorv_support)

# Staged and halted releases, and the installation's number.
qorv_add_test(NAME support_rollout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auRollout_test.cpp
  LIBS qorv_support)

# Patches from earlier files, and their channel entries.
qorv_add_test(NAME support_patch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auPatch_test.cpp
  LIBS qorv_support)

# qorv-release, run as the real program. Linux only for now: the cases read
# its files' modes and drive it through the Linux shell; under Wine
# qorv-release.exe makes and signs a channel in wine.check_download.
if(TARGET qorv-release AND QORV_PLATFORM STREQUAL "linux")
  qorv_add_test(NAME support_release_tool_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/release_tool_test.cpp
    LIBS qorv_support)
  target_compile_definitions(support_release_tool_tests PRIVATE QORV_RELEASE_PATH="$<TARGET_FILE:qorv-release>")
  add_dependencies(support_release_tool_tests qorv-release)
  # The real launchers of two versions, whose files say what they were
  # built as.
  if(TARGET Qorv AND TARGET Qorv_next)
    target_compile_definitions(support_release_tool_tests PRIVATE
      QORV_LAUNCHER_FILE="$<TARGET_FILE:Qorv>" QORV_LAUNCHER_BUILT_AS="${QORV_VERSION_NUMBER}"
      QORV_NEXT_LAUNCHER_FILE="$<TARGET_FILE:Qorv_next>" QORV_NEXT_LAUNCHER_BUILT_AS="${QORV_NEXT_VERSION_NUMBER}")
    add_dependencies(support_release_tool_tests Qorv Qorv_next)
  endif()
  # --help of every tool; the example of the channel's documentation.
  target_compile_definitions(support_release_tool_tests PRIVATE QORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  foreach(_tool fetch check)
    if(TARGET qorv-${_tool})
      string(TOUPPER ${_tool} _upper)
      target_compile_definitions(support_release_tool_tests PRIVATE QORV_${_upper}_PATH="$<TARGET_FILE:qorv-${_tool}>")
      add_dependencies(support_release_tool_tests qorv-${_tool})
    endif()
  endforeach()
endif()

# CloseApplication and the temporary folder's fallback, on the headless
# backend; the closing cases run in processes of their own.
qorv_add_test(NAME support_contract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auUtils_contracts_test.cpp
  LIBS qorv_support)
