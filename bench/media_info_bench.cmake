# Media-file facts from our probes and cache beside ffprobe and libavformat.
find_program(VORLANE_FFPROBE ffprobe REQUIRED)
find_program(VORLANE_FFMPEG ffmpeg REQUIRED)
add_executable(media_info_bench ${CMAKE_CURRENT_LIST_DIR}/media_info_bench.cpp)
target_link_libraries(media_info_bench PRIVATE timeline_mediainfo platform_av)
target_compile_definitions(media_info_bench PRIVATE
  VORLANE_FFPROBE="${VORLANE_FFPROBE}" VORLANE_FFMPEG="${VORLANE_FFMPEG}")
add_test(NAME media_info_bench COMMAND media_info_bench)
set_tests_properties(media_info_bench PROPERTIES LABELS bench TIMEOUT 1800)
