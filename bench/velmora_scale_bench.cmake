# The smooth scale filter's Transform beside sws_scale at the same quality.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_SCALE_BENCH_DEPS REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(velmora_scale_bench ${CMAKE_CURRENT_LIST_DIR}/velmora_scale_bench.cpp)
target_link_libraries(velmora_scale_bench PRIVATE filters PkgConfig::VELMORA_SCALE_BENCH_DEPS)
add_test(NAME velmora_scale_bench COMMAND velmora_scale_bench)
set_tests_properties(velmora_scale_bench PROPERTIES LABELS bench TIMEOUT 900)
