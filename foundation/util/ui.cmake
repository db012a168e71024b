# The window utilities (target foundation_util_ui): shell open and browser
# launch, the shell's copy (with its progress window) and delete, the shared
# help window, window helpers, monitors, DPI and the tray animation, the
# checking file dialog.
set(FOUNDATION_UTIL_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/shell_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/html_help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitor_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dpi_scale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_animation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_file_dialog.cpp)
set(FOUNDATION_UTIL_UI_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/shell_open_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/html_help_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_file_dialog_test.cpp)

add_library(foundation_util_ui STATIC ${FOUNDATION_UTIL_UI_SOURCES})
target_link_libraries(foundation_util_ui PUBLIC foundation_util platform_mfc platform_ui platform_gdi
  PRIVATE platform_shell platform_shell_ui ${VORLANE_LOG4CXX_LIBRARY})
vorlane_test(foundation_util_ui_test SOURCES ${FOUNDATION_UTIL_UI_TESTS} LIBS foundation_util_ui platform_shell
  platform_shell_ui testing_golden SEPARATE shell_files_test.cpp)
target_compile_definitions(foundation_util_ui_test PRIVATE
  VORLANE_UTIL_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata/golden")
