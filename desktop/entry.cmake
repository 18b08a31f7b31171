# Install-time step: writes the desktop entry with the launcher's absolute
# path (the install prefix's bin folder) in Exec and TryExec, and records it
# in the install manifest, so that the uninstall target removes it too.
# QORV_DESKTOP_TEMPLATE, QORV_DESKTOP_BINDIR and QORV_DESKTOP_DATADIR are
# set by the rule before this one.
set(_launcher "${CMAKE_INSTALL_PREFIX}/${QORV_DESKTOP_BINDIR}/Qorv")
file(READ "${QORV_DESKTOP_TEMPLATE}" _entry)
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${_launcher}" _entry "${_entry}")
string(REGEX REPLACE "\nTryExec=[^\n]*" "\nTryExec=${_launcher}" _entry "${_entry}")
set(_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QORV_DESKTOP_DATADIR}/applications/qorv.desktop")
message(STATUS "Installing: ${_file}")
file(WRITE "${_file}" "${_entry}")
file(CHMOD "${_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_file}")
