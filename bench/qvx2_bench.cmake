# The qvx2 codec through the codec manager beside a plain zlib loop.
find_package(ZLIB REQUIRED)
add_executable(qvx2_bench ${CMAKE_CURRENT_LIST_DIR}/qvx2_bench.cpp)
target_link_libraries(qvx2_bench PRIVATE platform_vfw ZLIB::ZLIB)
vorlane_beside_screen_codec(qvx2_bench ${CMAKE_CURRENT_BINARY_DIR}/qvx2)
add_test(NAME qvx2_bench COMMAND qvx2_bench)
set_tests_properties(qvx2_bench PROPERTIES LABELS bench TIMEOUT 600)
