# Cross build for 32-bit Windows with Debian's mingw-w64 (the posix thread
# model, which C++20's std::thread needs). Programs link libgcc and
# libstdc++ statically, so each needs only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QORV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QORV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QORV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QORV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and build-time helpers run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
