# The playback filters decoding an MP4 beside ffmpeg decoding it.
find_program(VORLANE_FFMPEG ffmpeg REQUIRED)
add_executable(dshow_playback_bench ${CMAKE_CURRENT_LIST_DIR}/dshow_playback_bench.cpp)
target_link_libraries(dshow_playback_bench PRIVATE platform_dshow_playback)
target_compile_definitions(dshow_playback_bench PRIVATE VORLANE_FFMPEG="${VORLANE_FFMPEG}")
add_test(NAME dshow_playback_bench COMMAND dshow_playback_bench)
set_tests_properties(dshow_playback_bench PROPERTIES LABELS bench TIMEOUT 600)
