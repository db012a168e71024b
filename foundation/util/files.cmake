# Hashes, paths and files, text files, version resources, text, time and
# version functions, folder sizes and the folder copy.
list(APPEND FOUNDATION_UTIL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sha1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_version_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fit_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_copy.cpp)
list(APPEND FOUNDATION_UTIL_LIBS platform_crypto)
list(APPEND FOUNDATION_UTIL_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_version_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_utils_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fit_size_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_size_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_copy_test.cpp)

# The test program carries version information, which its tests read back.
function(_foundation_util_test_version_info)
  if(NOT TARGET foundation_util_test)
    return()
  endif()
  get_target_property(done foundation_util_test VORLANE_VERSION_INFO)
  if(done)
    return()
  endif()
  vorlane_version_info(foundation_util_test
    FILE_VERSION 3.1.4.15
    PRODUCT_VERSION 3.1.4
    DESCRIPTION "Vorlane foundation utility tests")
  target_compile_definitions(foundation_util_test PRIVATE
    VORLANE_UTIL_TEST_FILE_VERSION="3.1.4.15"
    VORLANE_UTIL_TEST_PRODUCT_VERSION="3.1.4"
    VORLANE_UTIL_TEST_DESCRIPTION="Vorlane foundation utility tests")
endfunction()
cmake_language(DEFER CALL _foundation_util_test_version_info)
