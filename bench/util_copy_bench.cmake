# Folder copy with progress against cp -r (see util_copy_bench.cpp).
add_executable(util_copy_bench ${CMAKE_CURRENT_LIST_DIR}/util_copy_bench.cpp)
target_link_libraries(util_copy_bench PRIVATE foundation_util)
add_test(NAME util_copy_bench COMMAND util_copy_bench)
set_tests_properties(util_copy_bench PROPERTIES LABELS bench TIMEOUT 1800)
