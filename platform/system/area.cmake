# The system area, on top of core's stream classes: POSIX calls and GLib's
# key-file parser on Linux, the system's own calls on Windows. Sources of
# the area itself are shared; linux/ and win32/ hold each backend.
file(GLOB _system_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_system STATIC ${_system_src})
target_include_directories(qorv_platform_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_system PUBLIC qorv_warnings Threads::Threads qorv_platform_core)
if(QORV_PLATFORM STREQUAL "linux")
  target_link_libraries(qorv_platform_system PUBLIC PkgConfig::GLIB)
else()
  target_link_libraries(qorv_platform_system PUBLIC advapi32 shell32 shlwapi ws2_32 iphlpapi)
endif()
