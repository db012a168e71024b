# The render engine's groups beside ffmpeg's filter graphs doing the same.
find_program(VORLANE_FFMPEG ffmpeg REQUIRED)
add_executable(des_render_bench ${CMAKE_CURRENT_LIST_DIR}/des_render_bench.cpp)
target_link_libraries(des_render_bench PRIVATE platform_des_render platform_des platform_dshow_playback
  platform_dshow_testing platform_des_render_testing)
target_compile_definitions(des_render_bench PRIVATE VORLANE_FFMPEG="${VORLANE_FFMPEG}")
add_test(NAME des_render_bench COMMAND des_render_bench)
set_tests_properties(des_render_bench PROPERTIES LABELS bench TIMEOUT 900)
