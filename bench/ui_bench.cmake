# The window layer's cross-thread benchmark.
add_executable(ui_bench ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
target_link_libraries(ui_bench PRIVATE platform_ui)
add_test(NAME ui_bench COMMAND ui_bench)
set_tests_properties(ui_bench PROPERTIES LABELS bench TIMEOUT 600)

# Cross-process sends beside a raw AF_UNIX request/reply.
add_executable(ui_process_bench ${CMAKE_CURRENT_LIST_DIR}/ui_process_bench.cpp)
target_link_libraries(ui_process_bench PRIVATE platform_ui)
add_test(NAME ui_process_bench COMMAND ui_process_bench)
set_tests_properties(ui_process_bench PROPERTIES LABELS bench TIMEOUT 600)
