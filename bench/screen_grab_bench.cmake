# Screen grabs beside ffmpeg's x11grab on Xvfb.
add_executable(screen_grab_bench ${CMAKE_CURRENT_LIST_DIR}/screen_grab_bench.cpp)
target_link_libraries(screen_grab_bench PRIVATE platform_devices testing_xvfb)
add_test(NAME screen_grab_bench COMMAND screen_grab_bench)
set_tests_properties(screen_grab_bench PROPERTIES LABELS bench TIMEOUT 600)
