# The FFmpeg kit beside the same raw FFmpeg calls.
add_executable(av_bench ${CMAKE_CURRENT_LIST_DIR}/av_bench.cpp)
target_link_libraries(av_bench PRIVATE platform_av)
add_test(NAME av_bench COMMAND av_bench)
set_tests_properties(av_bench PROPERTIES LABELS bench TIMEOUT 600)
