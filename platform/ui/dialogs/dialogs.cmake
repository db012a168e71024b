# Dialogs, dialog templates and the module resource tables (part of platform_ui).
set(_UI_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../resources)
list(APPEND PLATFORM_UI_SOURCES
  ${_UI_RESOURCES}/raw_resources.cpp
  ${_UI_RESOURCES}/dialog_template.cpp
  ${_UI_RESOURCES}/dialog_statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_proc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_navigation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_items.cpp)
list(APPEND PLATFORM_UI_TESTS
  ${_UI_RESOURCES}/raw_resources_test.cpp
  ${_UI_RESOURCES}/dialog_statements_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp)

# The test program and a loadable module carry embedded resources for
# raw_resources_test.cpp; set up once the directory has made its targets.
function(_vorlane_ui_resource_tests)
  if(NOT TARGET platform_ui_test)
    return()
  endif()
  set(data ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources/testdata)
  vorlane_embed_resources(platform_ui_test
    RCDATA 100 ${data}/hello.txt
    PNG 371 ${data}/bytes.bin
    TEMPLATE Greeting ${data}/hello.txt
    RT_RCDATA 101 ${data}/empty.bin)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/resource_test_module.cpp
    CONTENT "// Loaded by platform_ui_test; its resources are its whole content.\n")
  add_library(platform_ui_resource_test_module MODULE ${CMAKE_CURRENT_BINARY_DIR}/resource_test_module.cpp)
  vorlane_embed_resources(platform_ui_resource_test_module RCDATA 100 ${data}/module.txt)
  add_dependencies(platform_ui_test platform_ui_resource_test_module)
  target_compile_definitions(platform_ui_test PRIVATE
    VORLANE_RESOURCE_TEST_MODULE=L"$<TARGET_FILE:platform_ui_resource_test_module>")
endfunction()
cmake_language(DEFER CALL _vorlane_ui_resource_tests)
