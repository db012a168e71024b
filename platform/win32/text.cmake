# Text: CString, code-page conversions, UTF-16 helpers, message formatting and
# string tables, and the application's name.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cstring_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wide_integers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shlwapi_strings.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/cstring_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cstring_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wide_integers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_name_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shlwapi_strings_test.cpp)
