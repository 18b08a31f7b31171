# The applier runs as the separate program it is, on real files, with a
# small real executable standing in for the launcher (a script would not
# do: the kernel guards only a running binary's file).
add_executable(applier_standin ${CMAKE_CURRENT_LIST_DIR}/StandIn.c)
target_compile_options(applier_standin PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2
  $<$<BOOL:${QORV_WERROR}>:-Werror>)
set_target_properties(applier_standin PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)

qorv_add_test(NAME applier_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplierTests.cpp
  LIBS qorv_applier_wait)
add_dependencies(applier_tests qorv_applier applier_standin)
target_compile_definitions(applier_tests PRIVATE
  QORV_APPLIER_PATH="$<TARGET_FILE:qorv_applier>"
  QORV_STANDIN_PATH="$<TARGET_FILE:applier_standin>")
