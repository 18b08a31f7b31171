# The per-user installer of the Windows launcher (packaging/windows/qorv.nsi),
# made with makensis from Debian's nsis package:
#   qorv_windows_installer(<launcher target> <version> [<name> <target>])
# writes ${PROJECT_BINARY_DIR}/packaging/qorv-<version>-setup.exe and gives
# the target windows-installer, part of the default build. With a name and a
# target it writes <name>-<version>-setup.exe under that target instead (the
# same setup around another launcher, e.g. the one the tests' portal host is
# built for), and records its path in the global property of the target's
# name, upper-cased.
include_guard(GLOBAL)
find_program(QORV_MAKENSIS makensis)
if(NOT QORV_MAKENSIS)
  message(FATAL_ERROR "makensis is missing: install Debian's nsis package (scripts/install-deps.sh)")
endif()

function(qorv_windows_installer launcher version)
  # The uninstaller removes every name the applier and the launcher leave
  # beside the program; it reads them from the list they share, so a suffix
  # added there is removed too.
  set(_header ${PROJECT_SOURCE_DIR}/applier/ApplierNames.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_header})
  file(STRINGS ${_header} _defines REGEX "^#define QORV_[A-Z]+_SUFFIX \"[^\"]+\"")
  set(_names "; Made by packaging/windows/installer.cmake from applier/ApplierNames.h.\n")
  foreach(_line IN LISTS _defines)
    string(REGEX REPLACE "^#define QORV_[A-Z]+_SUFFIX \"([^\"]+)\".*" "\\1" _suffix "${_line}")
    if(NOT _suffix MATCHES "^\\.[A-Za-z]+$")
      message(FATAL_ERROR "applier/ApplierNames.h: unexpected suffix ${_suffix}")
    endif()
    string(APPEND _names "Delete \"$INSTDIR\\*${_suffix}\"\n")
  endforeach()
  list(LENGTH _defines _count)
  if(_count LESS 3)
    message(FATAL_ERROR "applier/ApplierNames.h: found ${_count} suffixes, expected the pending, kept and journal ones at least")
  endif()
  set(_dir ${PROJECT_BINARY_DIR}/packaging)
  set(_names_file ${_dir}/qorv-names.nsh)
  file(CONFIGURE OUTPUT ${_names_file} CONTENT "${_names}" @ONLY)

  set(_nsi ${PROJECT_SOURCE_DIR}/packaging/windows/qorv.nsi)
  set(_icon ${PROJECT_SOURCE_DIR}/resources/qorv.ico)
  set(_name qorv)
  set(_target windows-installer)
  set(_property QORV_WINDOWS_INSTALLER)
  if(ARGC GREATER 3)
    set(_name ${ARGV2})
    set(_target ${ARGV3})
    string(TOUPPER ${_target} _property)
    string(MAKE_C_IDENTIFIER ${_property} _property)
  endif()
  set(_setup ${_dir}/${_name}-${version}-setup.exe)
  add_custom_command(
    OUTPUT ${_setup}
    COMMAND ${QORV_MAKENSIS} -V2 -NOCD
      -DQORV_EXE=$<TARGET_FILE:${launcher}> -DQORV_VERSION=${version} -DQORV_ICON=${_icon}
      -DQORV_NAMES=${_names_file} -DQORV_OUTFILE=${_setup} ${_nsi}
    DEPENDS ${launcher} ${_nsi} ${_icon} ${_names_file}
    COMMENT "Making the installer ${_name}-${version}-setup.exe"
    VERBATIM)
  add_custom_target(${_target} ALL DEPENDS ${_setup})
  set_property(GLOBAL PROPERTY ${_property} ${_setup})
endfunction()
