# The crypto area passes through to OpenSSL's libcrypto; file reads and the
# last error come from the system area.
find_package(OpenSSL REQUIRED)
add_library(qorv_platform_crypto STATIC ${CMAKE_CURRENT_LIST_DIR}/Crypto.cpp)
target_include_directories(qorv_platform_crypto PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qorv_platform_crypto
  PUBLIC qorv_warnings qorv_platform_system
  PRIVATE OpenSSL::Crypto)
