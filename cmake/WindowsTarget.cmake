# What the 32-bit Windows build links besides the system's DLLs: the
# libraries scripts/build-win-deps.sh builds for the target from pinned
# Debian source packages, and GoogleTest from Debian's googletest sources.
include_guard(GLOBAL)
set(QORV_WIN_DEPS ${PROJECT_BINARY_DIR}/deps CACHE PATH "Where the target's libraries are built and kept")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-win-deps.sh ${QORV_WIN_DEPS}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "building the target's libraries failed (scripts/build-win-deps.sh)")
endif()
add_library(qorv_win_sodium STATIC IMPORTED GLOBAL)
set_target_properties(qorv_win_sodium PROPERTIES IMPORTED_LOCATION ${QORV_WIN_DEPS}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${QORV_WIN_DEPS}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
add_library(qorv_win_zstd STATIC IMPORTED GLOBAL)
set_target_properties(qorv_win_zstd PROPERTIES IMPORTED_LOCATION ${QORV_WIN_DEPS}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${QORV_WIN_DEPS}/include)
add_library(qorv_win_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(qorv_win_jpeg PROPERTIES IMPORTED_LOCATION ${QORV_WIN_DEPS}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${QORV_WIN_DEPS}/include)

# Windows 7 is the oldest system the programs ask for; the ANSI forms of
# the system calls, as the modules pass 8-bit texts.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX
  # localtime_r and gmtime_r, as on Linux.
  _POSIX_THREAD_SAFE_FUNCTIONS)

set(_gtest_src /usr/src/googletest)
if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
  message(FATAL_ERROR "googletest's sources are missing: install Debian's googletest package")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${_gtest_src} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Debian's static toolchain libraries (libstdc++, winpthreads) bring their
# debug information along with ours: 35 of the launcher's 39 MB in the
# everyday build, which every test copies, downloads or packages (making
# the setup alone took up to a minute). The everyday build's programs drop
# it at the link, and our own sources compile without it (a fifth to a
# third of each compile's time, for information the link would drop);
# QORV_WIN_DEBUG_INFO=ON keeps it for a debugger under Wine.
option(QORV_WIN_DEBUG_INFO "Windows programs keep their debug information" OFF)
if(NOT QORV_WIN_DEBUG_INFO AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_link_options(-Wl,--strip-debug)
  foreach(_lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" " " CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()
