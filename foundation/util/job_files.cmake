# New upload-job file names in the uploader's queue folder.
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/job_file_name.cpp)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/job_file_name_test.cpp)
