# The web area: TWebBrowser on top of the ui area.
# Linux: WebKitGTK 4.1. The engine's headers are used, its library is not
# linked: the backend loads it when the first browser control needs it
# (WebKitLibrary.h).
# Windows: the system's browser control, hosted through OLE (ole32,
# oleaut32; the interface ids from uuid).
file(GLOB _web_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_web STATIC ${_web_src})
target_include_directories(qorv_platform_web PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_web PUBLIC qorv_warnings qorv_platform_ui Threads::Threads)
if(QORV_PLATFORM STREQUAL "linux")
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  target_include_directories(qorv_platform_web SYSTEM PRIVATE ${WEBKIT_INCLUDE_DIRS})
  target_compile_options(qorv_platform_web PRIVATE ${WEBKIT_CFLAGS_OTHER})
  target_link_libraries(qorv_platform_web PUBLIC PkgConfig::GLIB ${CMAKE_DL_LIBS})
else()
  target_link_libraries(qorv_platform_web PUBLIC ole32 oleaut32 uuid user32 gdi32)
endif()
