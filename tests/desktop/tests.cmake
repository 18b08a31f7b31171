# Desktop integration: what `cmake --install` puts in place.
add_test(NAME desktop.install COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(desktop.install PROPERTIES LABELS unit TIMEOUT 60)
# The build refuses a private key as the channel's public key.
if(TARGET qorv-release)
  add_test(NAME desktop.channel_key
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/channel_key_test.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:qorv-release>)
  set_tests_properties(desktop.channel_key PROPERTIES LABELS unit TIMEOUT 60)
endif()
# make run beside another server on the demo port.
add_test(NAME desktop.demo_port COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_port_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(desktop.demo_port PROPERTIES LABELS unit TIMEOUT 60)
