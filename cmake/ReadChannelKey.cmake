# Reads the public key of the signed upgrade channel from the value of
# QORV_UPDATE_PUBLIC_KEY: 64 hexadecimal digits, or a file holding them (the
# KEY.pub that `qorv-release keygen KEY` writes). A file that holds a private
# key is refused: its digits look the same, and a build that took them would
# put the secret into every launcher. Such a file is known by the heading
# that qorv-release writes into private key files, by a PEM private key, or
# by the name of the build tree's own private half.
#
# As a script, for tests and for a look before a build:
#   cmake -DQORV_UPDATE_PUBLIC_KEY=FILE_OR_DIGITS -P cmake/ReadChannelKey.cmake
# prints the key and exits 0, or fails with the reason.
include_guard(GLOBAL)

# Sets OUT to the key's 64 lower-case hexadecimal digits; stops the
# configuration with the reason when VALUE holds no public key.
function(qorv_read_channel_key value out)
  set(_key "${value}")
  if(EXISTS "${value}" AND NOT IS_DIRECTORY "${value}")
    file(READ "${value}" _text LIMIT 4096)
    get_filename_component(_name "${value}" NAME)
    get_filename_component(_folder "${value}" DIRECTORY)
    get_filename_component(_folder "${_folder}" NAME)
    string(TOLOWER "${_text}" _lower)
    if(_lower MATCHES "(^|\n)#[^\n]*private key" OR _lower MATCHES "-----begin [a-z0-9 ]*private key-----"
       OR (_folder STREQUAL "channel-key" AND _name STREQUAL "private.key"))
      message(FATAL_ERROR "QORV_UPDATE_PUBLIC_KEY: ${value} holds a PRIVATE key. A build takes the public "
                          "key only: the file KEY.pub that `qorv-release keygen KEY` wrote beside it, or the "
                          "digits `qorv-release public KEY` prints. Keep the private key off the build machine "
                          "if you can; whoever has it can sign upgrades for every launcher.")
    endif()
    set(_key "${_text}")
  endif()
  string(STRIP "${_key}" _key)
  string(LENGTH "${_key}" _length)
  if(NOT _key MATCHES "^[0-9a-fA-F]+$" OR NOT _length EQUAL 64)
    message(FATAL_ERROR "QORV_UPDATE_PUBLIC_KEY: ${value} is not 64 hexadecimal digits nor a file holding them")
  endif()
  string(TOLOWER "${_key}" _key)
  set(${out} "${_key}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED QORV_UPDATE_PUBLIC_KEY)
    message(FATAL_ERROR "usage: cmake -DQORV_UPDATE_PUBLIC_KEY=FILE_OR_DIGITS -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  qorv_read_channel_key("${QORV_UPDATE_PUBLIC_KEY}" _key)
  message(STATUS "public key ${_key}")
endif()
