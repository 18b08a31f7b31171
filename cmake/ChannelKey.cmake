# The key of the signed upgrade channel that the launchers trust.
#
# QORV_UPDATE_PUBLIC_KEY is 64 hexadecimal digits, a file holding them (the
# KEY.pub of `qorv-release keygen KEY`; a private key file is refused, see
# ReadChannelKey.cmake),
# "build-tree" (the default: a throwaway pair made once inside the build
# tree, never committed, with which the demo channel and the tests sign), or
# "none" (the launchers take the channel as it comes, as the unsigned design
# does; the build warns). Sets QORV_CHANNEL_PUBLIC_KEY (hex or empty) and,
# for the build-tree pair, QORV_CHANNEL_PRIVATE_KEY (the file of its
# private half, for qorv-release).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/ReadChannelKey.cmake)
set(QORV_UPDATE_PUBLIC_KEY "build-tree" CACHE STRING
    "Public key of the signed upgrade channel: 64 hex digits, a file, build-tree, or none")

set(QORV_CHANNEL_PUBLIC_KEY "")
set(QORV_CHANNEL_PRIVATE_KEY "")
if(QORV_UPDATE_PUBLIC_KEY STREQUAL "none" OR QORV_UPDATE_PUBLIC_KEY STREQUAL "")
  message(WARNING "QORV_UPDATE_PUBLIC_KEY is none: the upgrades of this build's launchers are not verified "
                  "(an unsigned information file and unchecked downloads are accepted).")
elseif(QORV_UPDATE_PUBLIC_KEY STREQUAL "build-tree")
  set(_dir ${PROJECT_BINARY_DIR}/channel-key)
  if(NOT EXISTS ${_dir}/private.key OR NOT EXISTS ${_dir}/public.key)
    file(MAKE_DIRECTORY ${_dir})
    find_program(QORV_OPENSSL openssl REQUIRED)
    # The raw halves are the last 32 bytes of the standard encodings.
    execute_process(
      COMMAND sh -c "umask 077 && '${QORV_OPENSSL}' genpkey -algorithm ed25519 -out private.pem && \
'${QORV_OPENSSL}' pkey -in private.pem -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \\n' > private.key && \
echo >> private.key && \
'${QORV_OPENSSL}' pkey -in private.pem -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \\n' > public.key && \
rm -f private.pem"
      WORKING_DIRECTORY ${_dir}
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "cannot make the build tree's channel key pair in ${_dir}")
    endif()
  endif()
  file(READ ${_dir}/public.key QORV_CHANNEL_PUBLIC_KEY)
  set(QORV_CHANNEL_PRIVATE_KEY ${_dir}/private.key)
  string(STRIP "${QORV_CHANNEL_PUBLIC_KEY}" QORV_CHANNEL_PUBLIC_KEY)
  message(STATUS "Upgrade channel: the build tree's throwaway key pair (${_dir})")
else()
  qorv_read_channel_key("${QORV_UPDATE_PUBLIC_KEY}" QORV_CHANNEL_PUBLIC_KEY)
  message(STATUS "Upgrade channel: the launchers trust the public key ${QORV_CHANNEL_PUBLIC_KEY}")
endif()
