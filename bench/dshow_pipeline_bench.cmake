# Push source, in-place transform and renderer beside a bare producer/consumer loop.
add_executable(dshow_pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/dshow_pipeline_bench.cpp)
target_link_libraries(dshow_pipeline_bench PRIVATE platform_dshow_testing)
add_test(NAME dshow_pipeline_bench COMMAND dshow_pipeline_bench)
set_tests_properties(dshow_pipeline_bench PROPERTIES LABELS bench TIMEOUT 600)
