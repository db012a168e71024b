# Folders, modules, system information, version resources and GUIDs.
find_library(VORLANE_UUID_LIBRARY uuid REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_locale_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power_test.cpp)
list(APPEND PLATFORM_WIN32_LIBS ${VORLANE_UUID_LIBRARY} ${CMAKE_DL_LIBS})
