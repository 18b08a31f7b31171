# The internet area. On Linux it drives libcurl's multi interface;
# certificate faults are excused through OpenSSL's verification callback,
# hence libssl too, and the crypto area starts the TLS library
# (StartCryptoLibrary). On Windows it passes through to the system's WinINet.
# Thread kills wake blocked reads through the messages area's kill
# listeners. URL and header parsing are shared.
file(GLOB _internet_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_internet STATIC ${_internet_src})
target_include_directories(qorv_platform_internet PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_internet
  PUBLIC qorv_warnings Threads::Threads qorv_platform_system qorv_platform_messages
  PRIVATE qorv_platform_crypto)
if(QORV_PLATFORM STREQUAL "linux")
  pkg_check_modules(QORV_CURL REQUIRED IMPORTED_TARGET libcurl openssl)
  target_link_libraries(qorv_platform_internet PRIVATE PkgConfig::QORV_CURL)
else()
  target_link_libraries(qorv_platform_internet PRIVATE wininet)
endif()
