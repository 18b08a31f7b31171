# The user-archive target's step: packs LAUNCHER, the desktop entry, the
# icons and SOURCE/desktop/install-user.sh as install.sh into ARCHIVE, under
# one folder qorv-VERSION.
set(_name qorv-${VERSION})
get_filename_component(_where "${ARCHIVE}" DIRECTORY)
set(_stage "${_where}/user-stage")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}/${_name}/icons")
file(COPY "${LAUNCHER}" DESTINATION "${_stage}/${_name}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
get_filename_component(_launcher "${LAUNCHER}" NAME)
if(NOT _launcher STREQUAL "Qorv")
  file(RENAME "${_stage}/${_name}/${_launcher}" "${_stage}/${_name}/Qorv")
endif()
file(COPY "${SOURCE}/desktop/install-user.sh" DESTINATION "${_stage}/${_name}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "${_stage}/${_name}/install-user.sh" "${_stage}/${_name}/install.sh")
file(COPY "${SOURCE}/desktop/qorv.desktop" DESTINATION "${_stage}/${_name}")
foreach(n 16 24 32 48 64 128 256)
  file(COPY "${SOURCE}/resources/icons/qorv-${n}.png" DESTINATION "${_stage}/${_name}/icons")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf "${ARCHIVE}" "${_name}"
                WORKING_DIRECTORY "${_stage}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot write ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${_stage}")
message(STATUS "Wrote ${ARCHIVE}")
