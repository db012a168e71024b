# The movie preview playing a recording's production on an X display beside
# ffplay; from a program folder holding Velmora and the screen codec, with
# the render benchmark making the inputs.
find_program(VORLANE_FFPLAY ffplay)
set(timeline_preview_bench_program ${CMAKE_CURRENT_BINARY_DIR}/timeline_preview_program)
add_executable(timeline_preview_bench
  ${CMAKE_CURRENT_LIST_DIR}/timeline_preview_bench.cpp
  ${PROJECT_SOURCE_DIR}/timeline/engine/timeline_test_support.cpp)
target_link_libraries(timeline_preview_bench PRIVATE timeline_preview timeline_engine timeline_mediainfo
  platform_des_render_testing foundation_presentation platform_dshow_playback platform_ui testing_xvfb GTest::gtest)
target_compile_definitions(timeline_preview_bench PRIVATE VORLANE_FFPLAY="${VORLANE_FFPLAY}"
  VORLANE_RENDER_BENCH="$<TARGET_FILE:timeline_render_bench>")
set_target_properties(timeline_preview_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${timeline_preview_bench_program})
add_dependencies(timeline_preview_bench qvx2_codec timeline_render_bench)
add_custom_command(TARGET timeline_preview_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qvx2_codec> ${timeline_preview_bench_program}
  VERBATIM)
vorlane_place_velmora(timeline_preview_bench ${timeline_preview_bench_program} TimelinePreviewBench)
add_test(NAME timeline_preview_bench COMMAND timeline_preview_bench)
set_tests_properties(timeline_preview_bench PROPERTIES LABELS bench TIMEOUT 1800)
