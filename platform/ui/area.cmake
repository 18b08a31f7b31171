# The UI area, on top of core, messages and system. The controls, forms, the
# headless backend, the backend chooser and the pictures are shared, JPEG
# through libjpeg on both platforms; linux/ holds the GTK backend and the
# icon decoder of gdk-pixbuf (GTK 3 through pkg-config), win32/ the backend
# of the system's own windows (user32, gdi32, comctl32) and the icon decoder
# of the system's icon calls.
file(GLOB _ui_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_ui STATIC ${_ui_src})
target_include_directories(qorv_platform_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_ui PUBLIC qorv_warnings Threads::Threads
  qorv_platform_core qorv_platform_messages qorv_platform_system)
if(QORV_PLATFORM STREQUAL "linux")
  pkg_check_modules(QORV_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-pixbuf-2.0)
  find_package(JPEG REQUIRED)
  target_link_libraries(qorv_platform_ui PUBLIC PkgConfig::GLIB PkgConfig::QORV_GTK3 JPEG::JPEG)
else()
  target_link_libraries(qorv_platform_ui PUBLIC qorv_win_jpeg user32 gdi32 comctl32)
endif()
