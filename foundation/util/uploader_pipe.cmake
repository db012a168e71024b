# The uploader pipe's wire layout and the start of the uploader's service.
find_package(log4cxx REQUIRED)
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uploader_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portavo_service.cpp)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/uploader_pipe_test.cpp)
list(APPEND FOUNDATION_UTIL_LIBS log4cxx)
