# Per-user data protection (AES-256-GCM over OpenSSL).
find_package(OpenSSL REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/data_protection.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/data_protection_test.cpp)
list(APPEND PLATFORM_WIN32_LIBS OpenSSL::Crypto)

# Settings files in the Windows profile format.
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/private_profile.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/private_profile_test.cpp)
vorlane_fuzz_target(win32_private_profile_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/private_profile_fuzz.cpp
  LIBRARIES platform_win32
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/private_profile_corpus)
