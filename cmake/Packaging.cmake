# Packages of a build, and the uninstall target.
#
# - `cpack -G DEB` (after building Qorv_package): the Debian package
#   qorv_<version>_<arch>.deb, for a system-wide install that the package
#   manager upgrades. Its /usr/bin/Qorv is Qorv_package, a launcher that
#   never asks the channel; with it the desktop entry, the icons, the manual
#   page, the copyright and the changelog.
# - the target user-archive: qorv-<version>-user.tar.gz, the per-user
#   install: the self-upgrading launcher with its desktop entry and icons,
#   and install.sh, which puts them under ~/.local (or PREFIX) in a folder
#   the user can write, so that the launcher can replace itself.
# - the target uninstall: removes what `cmake --install` put in place, by
#   the install manifest it wrote.
include_guard(GLOBAL)
include(GNUInstallDirs)
if(NOT TARGET Qorv OR NOT TARGET Qorv_package)
  return()
endif()

set(_pack ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pack})

# Compressed without names or times, so that two builds give the same bytes.
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_pack}/changelog
  "qorv (${QORV_VERSION_NUMBER}) unstable; urgency=medium\n\n"
  "  * Version ${QORV_VERSION_NUMBER} of the portal launcher.\n\n"
  " -- Qorv maintainers <maintainers@qorv.example.org>  ${_date}\n")
foreach(_source ${_pack}/changelog ${PROJECT_SOURCE_DIR}/desktop/Qorv.1)
  get_filename_component(_name ${_source} NAME)
  execute_process(COMMAND gzip -9nc ${_source} OUTPUT_FILE ${_pack}/${_name}.gz RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${_source}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/desktop/Qorv.1)

# The package's files: component "package", which a plain install leaves out.
install(PROGRAMS $<TARGET_FILE:Qorv_package> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME Qorv
        COMPONENT package EXCLUDE_FROM_ALL)
qorv_install_desktop(package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/copyright ${_pack}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qorv COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${_pack}/Qorv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorv)
set(CPACK_PACKAGE_VERSION ${QORV_VERSION_NUMBER})
set(CPACK_PACKAGE_VENDOR "Qorv maintainers")
set(CPACK_PACKAGE_CONTACT "Qorv maintainers <maintainers@qorv.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the company portal")
set(CPACK_PACKAGE_DIRECTORY ${_pack})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The desktop entry is written with the final prefix, /usr, inside DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Qorv;package;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Qorv shows a splash picture, then a maximized window whose embedded browser
opens the company portal. This package's launcher does not upgrade itself:
new versions come as new packages.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The per-user archive.
set(_archive ${_pack}/qorv-${QORV_VERSION_NUMBER}-user.tar.gz)
add_custom_target(user-archive
  COMMAND ${CMAKE_COMMAND} -DLAUNCHER=$<TARGET_FILE:Qorv> -DSOURCE=${PROJECT_SOURCE_DIR}
          -DVERSION=${QORV_VERSION_NUMBER} -DARCHIVE=${_archive} -P ${PROJECT_SOURCE_DIR}/cmake/UserArchive.cmake
  DEPENDS Qorv ${PROJECT_SOURCE_DIR}/desktop/install-user.sh
  COMMENT "Per-user archive ${_archive}"
  VERBATIM)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)
