# The applier runs as the separate program it is, on real files, with a
# small real executable standing in for the launcher (a script would not
# do: the system guards only a running program's file).
add_executable(applier_standin ${CMAKE_CURRENT_LIST_DIR}/StandIn.c)
target_compile_options(applier_standin PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2
  $<$<BOOL:${QORV_WERROR}>:-Werror>)
set_target_properties(applier_standin PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)

if(QORV_PLATFORM STREQUAL "win32")
  # A window program, as the launcher is: started by the applier, it opens
  # no console.
  target_link_options(applier_standin PRIVATE -mwindows)
  # ApplierTests.cpp stays with Linux: it checks what only Linux has (modes
  # and extended attributes of the moved files, the process-table scan, the
  # waiting child's scheduling priority, inotify's record of the renames,
  # links in the folder) through fork and exec. ApplierWindowsTests.cpp runs
  # the same roads through the Windows calls: the wait on the sharing
  # violation, the moves, the restart's words, the undo and the next run.
  qorv_add_test(NAME applier_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplierWindowsTests.cpp)
else()
  qorv_add_test(NAME applier_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ApplierTests.cpp
    LIBS qorv_applier_wait)
endif()
add_dependencies(applier_tests qorv_applier applier_standin)
target_compile_definitions(applier_tests PRIVATE
  QORV_APPLIER_PATH="$<TARGET_FILE:qorv_applier>"
  QORV_STANDIN_PATH="$<TARGET_FILE:applier_standin>")
