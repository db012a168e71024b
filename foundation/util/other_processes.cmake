# Named mutexes and the default browser's command.
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/named_mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_strings.cpp)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/named_mutex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_browser_test.cpp)
