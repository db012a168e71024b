# Samples through a sampler and the file writer manager into Windows Media and
# MP4 files, beside the ffmpeg program encoding the same media alike.
find_program(VORLANE_FFPROBE ffprobe REQUIRED)
find_program(VORLANE_FFMPEG_PROGRAM ffmpeg REQUIRED)
add_executable(media_writers_bench ${CMAKE_CURRENT_LIST_DIR}/media_writers_bench.cpp)
target_link_libraries(media_writers_bench PRIVATE media_writers)
target_include_directories(media_writers_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(media_writers_bench PRIVATE
  VORLANE_FFPROBE="${VORLANE_FFPROBE}" VORLANE_FFMPEG_PROGRAM="${VORLANE_FFMPEG_PROGRAM}")
vorlane_place_wmf_profiles(media_writers_bench)
add_test(NAME media_writers_bench COMMAND media_writers_bench)
set_tests_properties(media_writers_bench PROPERTIES LABELS bench TIMEOUT 900)
