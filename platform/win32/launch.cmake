# Program starts and opening files and addresses, and the application's name.
find_library(VORLANE_LOG4CXX_LIBRARY log4cxx REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_name.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp)
list(APPEND PLATFORM_WIN32_LIBS ${VORLANE_LOG4CXX_LIBRARY})
