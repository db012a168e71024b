# Services and their host, the event log, completion ports, console message
# boxes, process information, locale settings, the shell's path services,
# DLL versions, and the framework's file classes and arrays.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/event_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/completion_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_changes.cpp)

# The program StartServiceW runs for each service.
add_executable(vorlane-service-host ${CMAKE_CURRENT_LIST_DIR}/service_host_main.cpp)
target_link_libraries(vorlane-service-host PRIVATE platform_win32)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/service_manager.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VORLANE_SERVICE_HOST_PATH="$<TARGET_FILE:vorlane-service-host>")

# These tests start processes of their own, so they have a binary of their
# own with the host and a test service beside it.
add_executable(platform_win32_test_service ${CMAKE_CURRENT_LIST_DIR}/service_test_program.cpp)
target_link_libraries(platform_win32_test_service PRIVATE platform_win32)
vorlane_test(platform_win32_service_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/event_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service_manager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_classes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_changes_test.cpp
  LIBS platform_win32 testing_service_fixture)
add_dependencies(platform_win32_service_test vorlane-service-host platform_win32_test_service)
target_compile_definitions(platform_win32_service_test PRIVATE
  VORLANE_TEST_SERVICE="$<TARGET_FILE:platform_win32_test_service>")
