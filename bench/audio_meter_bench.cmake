# The level meter's update and paint beside a raw Cairo fill of the same
# segments, and its peak scan beside a plain loop (see audio_meter_bench.cpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(AUDIO_METER_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
add_executable(audio_meter_bench ${CMAKE_CURRENT_LIST_DIR}/audio_meter_bench.cpp)
target_link_libraries(audio_meter_bench PRIVATE recording_audio PkgConfig::AUDIO_METER_BENCH_CAIRO)
add_test(NAME audio_meter_bench COMMAND audio_meter_bench)
set_tests_properties(audio_meter_bench PROPERTIES LABELS bench TIMEOUT 600)
