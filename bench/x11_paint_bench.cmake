# Full-screen repaints through the X11 backend beside a raw XShmPutImage loop.
find_package(X11 REQUIRED COMPONENTS Xext)
add_executable(x11_paint_bench ${CMAKE_CURRENT_LIST_DIR}/x11_paint_bench.cpp)
target_link_libraries(x11_paint_bench PRIVATE platform_ui testing_xvfb X11::X11 X11::Xext)
add_test(NAME x11_paint_bench COMMAND x11_paint_bench)
set_tests_properties(x11_paint_bench PROPERTIES LABELS bench TIMEOUT 600)
