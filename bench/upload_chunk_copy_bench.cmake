# The batch import's chunked file copy beside cp and a raw read/write loop.
add_executable(upload_chunk_copy_bench ${CMAKE_CURRENT_LIST_DIR}/upload_chunk_copy_bench.cpp)
target_link_libraries(upload_chunk_copy_bench PRIVATE recorder_upload)
add_test(NAME upload_chunk_copy_bench COMMAND upload_chunk_copy_bench)
set_tests_properties(upload_chunk_copy_bench PROPERTIES LABELS bench TIMEOUT 1800)
