# The timeline engine's render of a recording beside ffmpeg's filter graph
# doing the same; from a program folder holding Velmora and the screen codec.
find_program(VORLANE_FFMPEG ffmpeg REQUIRED)
find_program(VORLANE_FFPROBE ffprobe REQUIRED)
set(timeline_render_bench_program ${CMAKE_CURRENT_BINARY_DIR}/timeline_render_program)
add_executable(timeline_render_bench
  ${CMAKE_CURRENT_LIST_DIR}/timeline_render_bench.cpp
  ${PROJECT_SOURCE_DIR}/timeline/engine/timeline_test_support.cpp
  ${PROJECT_SOURCE_DIR}/platform/vfw/vfw_test_media.cpp)
target_link_libraries(timeline_render_bench PRIVATE timeline_engine timeline_mediainfo platform_des_render_testing
  foundation_presentation platform_dshow_playback platform_vfw GTest::gtest)
target_compile_definitions(timeline_render_bench PRIVATE VORLANE_FFMPEG="${VORLANE_FFMPEG}"
  VORLANE_FFPROBE="${VORLANE_FFPROBE}")
set_target_properties(timeline_render_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${timeline_render_bench_program})
add_dependencies(timeline_render_bench qvx2_codec)
add_custom_command(TARGET timeline_render_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qvx2_codec> ${timeline_render_bench_program}
  VERBATIM)
vorlane_place_velmora(timeline_render_bench ${timeline_render_bench_program} TimelineRenderBench)
add_test(NAME timeline_render_bench COMMAND timeline_render_bench)
set_tests_properties(timeline_render_bench PROPERTIES LABELS bench TIMEOUT 1800)
