# The core area is plain C++: it needs neither GLib nor any other area. Only
# the locale's number format comes from the system (linux/, win32/).
file(GLOB _core_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_core STATIC ${_core_src})
target_include_directories(qorv_platform_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_core PUBLIC qorv_warnings Threads::Threads)
