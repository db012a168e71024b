# Playing to a PulseAudio sink through wave-out beside pacat (see pulse_playback_bench.cpp).
add_executable(pulse_playback_bench ${CMAKE_CURRENT_LIST_DIR}/pulse_playback_bench.cpp)
target_link_libraries(pulse_playback_bench PRIVATE platform_audio testing_pulse)
target_include_directories(pulse_playback_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME pulse_playback_bench COMMAND pulse_playback_bench)
set_tests_properties(pulse_playback_bench PROPERTIES LABELS bench TIMEOUT 600)
