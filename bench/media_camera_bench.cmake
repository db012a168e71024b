# The camera recording through the media source manager beside the ffmpeg
# program on the camera's own frames and the simulated devices alone.
find_program(VORLANE_FFMPEG_PROGRAM ffmpeg REQUIRED)
add_executable(media_camera_bench ${CMAKE_CURRENT_LIST_DIR}/media_camera_bench.cpp)
target_link_libraries(media_camera_bench PRIVATE media_manager platform_devices_testing platform_mf_file_testing)
target_include_directories(media_camera_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(media_camera_bench PRIVATE VORLANE_FFMPEG_PROGRAM="${VORLANE_FFMPEG_PROGRAM}")
vorlane_place_wmf_profiles(media_camera_bench)
vorlane_place_sorvanti(media_camera_bench)
add_test(NAME media_camera_bench COMMAND media_camera_bench)
set_tests_properties(media_camera_bench PROPERTIES LABELS bench TIMEOUT 900)
