# 1080p YUY2 through camera, sample grabber and null renderer beside the bare producer.
add_executable(dshow_capture_bench ${CMAKE_CURRENT_LIST_DIR}/dshow_capture_bench.cpp)
target_link_libraries(dshow_capture_bench PRIVATE platform_dshow_capture platform_devices_testing)
add_test(NAME dshow_capture_bench COMMAND dshow_capture_bench)
set_tests_properties(dshow_capture_bench PROPERTIES LABELS bench TIMEOUT 600)
