# The desktop image's refresh and a monitor thumbnail beside the raw path:
# the same screen pixels through libswscale's area scaler (see desktop_image_bench.cpp).
add_executable(desktop_image_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_image_bench.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DESKTOP_IMAGE_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(desktop_image_bench PRIVATE recorder_app_dialogs PkgConfig::DESKTOP_IMAGE_BENCH_SWSCALE)
vorlane_embed_dialogs_resources(desktop_image_bench)
add_test(NAME desktop_image_bench COMMAND desktop_image_bench)
set_tests_properties(desktop_image_bench PROPERTIES LABELS bench TIMEOUT 600)
