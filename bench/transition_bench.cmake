# The transition renderer beside libavfilter's blend and boxblur.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRANSITION_BENCH_AVFILTER REQUIRED IMPORTED_TARGET libavfilter libavutil)
add_executable(transition_bench ${CMAKE_CURRENT_LIST_DIR}/transition_bench.cpp)
target_link_libraries(transition_bench PRIVATE timeline_transitions PkgConfig::TRANSITION_BENCH_AVFILTER)
add_test(NAME transition_bench COMMAND transition_bench)
set_tests_properties(transition_bench PROPERTIES LABELS bench TIMEOUT 600)
