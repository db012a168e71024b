# Chunked upload against curl's PUT to the test server (see api_upload_bench.cpp).
find_package(OpenSSL REQUIRED)
add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/api_upload_bench.cpp)
target_link_libraries(upload_bench PRIVATE uploader_api tools_ovanta_server OpenSSL::Crypto)
add_test(NAME upload_bench COMMAND upload_bench)
set_tests_properties(upload_bench PROPERTIES LABELS bench TIMEOUT 1800)
