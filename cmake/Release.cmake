# A build to publish (QORV_RELEASE=ON, what `make release` configures): a
# Release launcher, stripped, since every user downloads it, for the real
# portal host and the channel's real public key. The configuration refuses
# what would ship the demo's settings to users: the loopback portal host
# (QORV_RELEASE_ALLOW_LOOPBACK=ON lets a test through, and nothing else
# should), the build tree's throwaway key, or no key at all.
include_guard(GLOBAL)
option(QORV_RELEASE "A build to publish: Release, stripped, real portal host and channel key" OFF)
option(QORV_RELEASE_ALLOW_LOOPBACK "Tests only: let a release build keep a loopback portal host" OFF)

if(QORV_RELEASE)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "QORV_RELEASE: configure with -DCMAKE_BUILD_TYPE=Release (this build is ${CMAKE_BUILD_TYPE})")
  endif()
  string(REGEX REPLACE ":[0-9]+$" "" _address "${QORV_PORTAL_HOST}")
  string(TOLOWER "${_address}" _address)
  if(_address MATCHES "^(127\\.[0-9.]+|localhost|\\[::1\\]|::1|0\\.0\\.0\\.0)$" OR _address STREQUAL "")
    if(QORV_RELEASE_ALLOW_LOOPBACK)
      message(WARNING "QORV_RELEASE: the portal host ${QORV_PORTAL_HOST} is this machine's own; "
                      "allowed by QORV_RELEASE_ALLOW_LOOPBACK, which is for tests only")
    else()
      message(FATAL_ERROR "QORV_RELEASE: the portal host is ${QORV_PORTAL_HOST}, the demo's loopback address; "
                          "name the real one with -DQORV_PORTAL_HOST=portal.example.com")
    endif()
  endif()
  if(QORV_UPDATE_PUBLIC_KEY STREQUAL "build-tree" OR QORV_UPDATE_PUBLIC_KEY STREQUAL "none"
     OR QORV_UPDATE_PUBLIC_KEY STREQUAL "" OR QORV_UPDATE_PUBLIC_KEY MATCHES "(^|/)channel-key/public\\.key$")
    message(FATAL_ERROR "QORV_RELEASE: the launchers would trust the build tree's throwaway key (or none); "
                        "give the channel's public key: -DQORV_UPDATE_PUBLIC_KEY=/path/KEY.pub "
                        "(made by `qorv-release keygen KEY`)")
  endif()
  message(STATUS "Release for the portal ${QORV_PORTAL_HOST}")
  # Users download the program file: no symbols in it, nor in the applier
  # it carries. The hardening is what distribution packages carry.
  add_link_options(-s)
  if(WIN32)
    # mingw-w64's stack protector lives in libssp, which the compiler's
    # driver links (statically here) only when told at the link.
    add_link_options(-fstack-protector-strong)
  else()
    # ELF's; the Windows linker knows no -z.
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
  # -O2, as distributions build; the compiler's -O3 also brings false
  # warnings from the standard library's inlined string code.
  set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
endif()
