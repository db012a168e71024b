# Named mutexes, the default browser's command and UTF-8 log text.
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/named_mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_text.cpp)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/named_mutex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_browser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_text_test.cpp)
