# Per-user data protection (AES-256-GCM over OpenSSL).
find_package(OpenSSL REQUIRED)
list(APPEND PLATFORM_WIN32_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/data_protection.cpp)
list(APPEND PLATFORM_WIN32_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/data_protection_test.cpp)
list(APPEND PLATFORM_WIN32_LIBS OpenSSL::Crypto)
