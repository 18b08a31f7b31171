include(${PROJECT_SOURCE_DIR}/cmake/Resources.cmake)
qorv_add_test(NAME support_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_dates_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auUtils_system_test.cpp
  LIBS qorv_support)
qorv_embed_resources(support_tests NAME AUUPG TYPE AUUPG FILE ${CMAKE_CURRENT_LIST_DIR}/fixtures/auupg.bin)
target_compile_definitions(support_tests PRIVATE
  QORV_TEST_AUUPG_FIXTURE="${CMAKE_CURRENT_LIST_DIR}/fixtures/auupg.bin")

# The layer's cryptography and the signed information file.
qorv_add_test(NAME support_channel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auChannel_test.cpp
  LIBS qorv_support)

# qorv-release, run as the real program.
if(TARGET qorv-release)
  qorv_add_test(NAME support_release_tool_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/release_tool_test.cpp
    LIBS qorv_support)
  target_compile_definitions(support_release_tool_tests PRIVATE QORV_RELEASE_PATH="$<TARGET_FILE:qorv-release>")
  add_dependencies(support_release_tool_tests qorv-release)
endif()

# CloseApplication and the temporary folder's fallback, on the headless
# backend; the closing cases run in processes of their own.
qorv_add_test(NAME support_contract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auUtils_contracts_test.cpp
  LIBS qorv_support)
