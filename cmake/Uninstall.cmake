# The uninstall target's step: removes every file that the last
# `cmake --install` of this build tree recorded in its manifest (the files
# only: the folders, which other programs share, stay).
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run `cmake --install` first)")
endif()
file(STRINGS "${MANIFEST}" _files)
foreach(_file IN LISTS _files)
  set(_path "$ENV{DESTDIR}${_file}")
  if(EXISTS "${_path}" OR IS_SYMLINK "${_path}")
    message(STATUS "Removing: ${_path}")
    file(REMOVE "${_path}")
  endif()
endforeach()
message(STATUS "Removed ${MANIFEST}'s files")
