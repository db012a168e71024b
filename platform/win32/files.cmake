# Files: attributes, handles, copy and move, folder listings, free space,
# path strings, shell file operations and folders, debug output.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_table.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/file_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_output_test.cpp)
