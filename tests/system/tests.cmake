include(${PROJECT_SOURCE_DIR}/cmake/Resources.cmake)

# The splitter compiled as C, the way the applier uses it; a library of its
# own so that it gets C warning options rather than the C++ ones.
add_library(system_commandline_c STATIC ${CMAKE_CURRENT_LIST_DIR}/CommandLineC.c)
target_include_directories(system_commandline_c PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(system_commandline_c PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2
  $<$<BOOL:${QORV_WERROR}>:-Werror>)
set_target_properties(system_commandline_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)

# What every backend promises alike.
set(_system_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/CommandLineTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EnvironmentTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistryTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResourcesTests.cpp)
if(QORV_PLATFORM STREQUAL "win32")
  # The Linux cases rest on what only Linux has (extended attributes, mode
  # bits, ETXTBSY, shell scripts and posix_spawn, /proc, TZ and the locale
  # variables, the XDG associations); Windows has cases of its own for the
  # same promises, kept by the system there.
  list(APPEND _system_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/FilesWindowsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessWindowsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnvironmentWindowsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistryWindowsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResourcesWindowsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data/strings.rc)
else()
  list(APPEND _system_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/FilesLinuxTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnvironmentLinuxTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistryDesktopTests.cpp)
endif()

qorv_add_test(NAME system_tests
  SOURCES ${_system_test_sources}
  LIBS qorv_platform_system system_commandline_c)
if(QORV_PLATFORM STREQUAL "win32")
  # Wine shows the Linux root as drive Z:.
  set(_system_test_data "Z:${CMAKE_CURRENT_LIST_DIR}/data")
else()
  set(_system_test_data "${CMAKE_CURRENT_LIST_DIR}/data")
endif()
target_compile_definitions(system_tests PRIVATE QORV_TEST_DATA_DIR="${_system_test_data}")
qorv_embed_resources(system_tests
  NAME Sample TYPE RcData FILE ${CMAKE_CURRENT_LIST_DIR}/data/sample.bin
  NAME EMPTY TYPE RCDATA FILE ${CMAKE_CURRENT_LIST_DIR}/data/empty.bin)
if(QORV_PLATFORM STREQUAL "win32")
  # A named type beside the system's RCDATA.
  qorv_embed_resources(system_tests NAME Sample TYPE TestType FILE ${CMAKE_CURRENT_LIST_DIR}/data/sample.bin)
  # The program the process tests start, beside the test program.
  add_executable(windows_helper ${CMAKE_CURRENT_LIST_DIR}/WindowsHelper.cpp)
  target_link_libraries(windows_helper PRIVATE qorv_warnings)
  add_dependencies(system_tests windows_helper)
endif()
