# Chunked upload against curl (a single PUT, and the same requests) on the test server.
find_package(OpenSSL REQUIRED)
add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/api_upload_bench.cpp
  ${PROJECT_SOURCE_DIR}/tools/ovanta-server/test_requests.cpp)
target_link_libraries(upload_bench PRIVATE uploader_api tools_ovanta_server OpenSSL::Crypto)
add_test(NAME upload_bench COMMAND upload_bench)
set_tests_properties(upload_bench PROPERTIES LABELS bench TIMEOUT 1800)
