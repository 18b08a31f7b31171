# Desktop integration: the launcher's menu entry and its icons in the
# hicolor theme, and for packages the copyright, changelog and manual page.
# Included from app/CMakeLists.txt, next to the rules that install the
# launcher itself.
#
# The entry names the launcher by its absolute path, so that it starts
# whether or not the install's bin folder is on the PATH; that path is known
# only when installing (`cmake --install --prefix`, a package's /usr), so the
# entry is written then, by entry.cmake.
include(GNUInstallDirs)

# qorv_install_desktop(COMPONENT [EXCLUDE_FROM_ALL]): the entry and icons,
# as part of COMPONENT.
function(qorv_install_desktop component)
  install(CODE "set(QORV_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/desktop/qorv.desktop\")
set(QORV_DESKTOP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(QORV_DESKTOP_DATADIR \"${CMAKE_INSTALL_DATADIR}\")"
          COMPONENT ${component} ${ARGN})
  install(SCRIPT ${PROJECT_SOURCE_DIR}/desktop/entry.cmake COMPONENT ${component} ${ARGN})
  foreach(n 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/qorv-${n}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps RENAME qorv.png
            COMPONENT ${component} ${ARGN})
  endforeach()
endfunction()

qorv_install_desktop(Unspecified)
