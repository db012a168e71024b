# The AVI file source's IAsyncReader beside pread of the same blocks.
add_executable(velmora_avi_source_bench ${CMAKE_CURRENT_LIST_DIR}/velmora_avi_source_bench.cpp)
target_link_libraries(velmora_avi_source_bench PRIVATE filters)
add_test(NAME velmora_avi_source_bench COMMAND velmora_avi_source_bench)
set_tests_properties(velmora_avi_source_bench PROPERTIES LABELS bench TIMEOUT 600)
