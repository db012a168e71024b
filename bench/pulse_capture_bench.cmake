# Recording a PulseAudio source through wave-in beside parec (see pulse_capture_bench.cpp).
add_executable(pulse_capture_bench ${CMAKE_CURRENT_LIST_DIR}/pulse_capture_bench.cpp)
target_link_libraries(pulse_capture_bench PRIVATE platform_audio testing_pulse)
target_include_directories(pulse_capture_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME pulse_capture_bench COMMAND pulse_capture_bench)
set_tests_properties(pulse_capture_bench PROPERTIES LABELS bench TIMEOUT 600)
