# Registry keys, the language table, string resources with inserts, the
# thread's locale, the foundation's string table and usage analytics.
find_library(VORLANE_LOG4CXX_LIBRARY log4cxx REQUIRED)
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/registry_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/foundation_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_data_tallytics.cpp)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/registry_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_resources_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_scope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_data_test.cpp)
list(APPEND FOUNDATION_UTIL_LIBS platform_outside_tallybird ${VORLANE_LOG4CXX_LIBRARY})
