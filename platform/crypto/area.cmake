# The crypto area: OpenSSL's libcrypto on Linux; on Windows the system's
# CNG for digests and random bytes and libsodium, built for the target from
# Debian's source package, for Ed25519. File reads and the last error come
# from the system area.
file(GLOB _crypto_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/${QORV_PLATFORM}/*.cpp)
add_library(qorv_platform_crypto STATIC ${_crypto_src})
target_include_directories(qorv_platform_crypto PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_crypto PUBLIC qorv_warnings qorv_platform_system)
if(QORV_PLATFORM STREQUAL "linux")
  find_package(OpenSSL REQUIRED)
  target_link_libraries(qorv_platform_crypto PRIVATE OpenSSL::Crypto)
else()
  target_link_libraries(qorv_platform_crypto PRIVATE qorv_win_sodium bcrypt)
endif()
