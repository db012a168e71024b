# The registry: hive files, keys and values, CRegKey and the application profile.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/registry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_classes_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_get_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/registry_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regkey_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp)
