# The messages area: queues, hidden windows, timers, threads and waits. On
# Linux the main loop is GLib's main context; on Windows the system's own
# message queue.
file(GLOB _messages_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_messages STATIC ${_messages_src})
target_include_directories(qorv_platform_messages PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_messages PUBLIC qorv_warnings Threads::Threads qorv_platform_core
  qorv_platform_system)
if(QORV_PLATFORM STREQUAL "linux")
  target_link_libraries(qorv_platform_messages PUBLIC PkgConfig::GLIB)
else()
  target_link_libraries(qorv_platform_messages PUBLIC user32)
endif()
