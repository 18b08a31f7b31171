include(${PROJECT_SOURCE_DIR}/cmake/Catalogue.cmake)
qorv_add_test(NAME catalogue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/catalogue_messages_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(catalogue_tests)

# The upgrade dialogs on the headless backend, with the real component.
qorv_add_test(NAME upgrader_dialogs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
  LIBS qorv_upgrader)
qorv_add_catalogue(upgrader_dialogs_tests)
qorv_upgrader_resources(upgrader_dialogs_tests)
