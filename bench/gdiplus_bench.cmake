# GDI+ drawing against libswscale, Cairo and hand-written loops doing the same work (see gdiplus_bench.cpp).
add_executable(gdiplus_bench ${CMAKE_CURRENT_LIST_DIR}/gdiplus_bench.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GDIPLUS_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(gdiplus_bench PRIVATE platform_gdi PkgConfig::GDIPLUS_BENCH_SWSCALE)
add_test(NAME gdiplus_bench COMMAND gdiplus_bench)
set_tests_properties(gdiplus_bench PROPERTIES LABELS bench TIMEOUT 600)
