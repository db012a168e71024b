# Security identifiers, access lists over POSIX ACLs, account mapping and
# folder creation with security attributes.
find_library(VORLANE_ACL_LIBRARY acl REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security.cpp)
list(APPEND PLATFORM_WIN32_LIBS ${VORLANE_ACL_LIBRARY})
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/security_test.cpp)
