# GDI+ drawing against direct Cairo (see gdiplus_bench.cpp).
add_executable(gdiplus_bench ${CMAKE_CURRENT_LIST_DIR}/gdiplus_bench.cpp)
target_link_libraries(gdiplus_bench PRIVATE platform_gdi)
add_test(NAME gdiplus_bench COMMAND gdiplus_bench)
set_tests_properties(gdiplus_bench PROPERTIES LABELS bench TIMEOUT 600)
