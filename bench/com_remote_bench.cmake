# Calls between two STA processes against a raw AF_UNIX exchange (see com_remote_bench.cpp).
add_executable(com_remote_bench ${CMAKE_CURRENT_LIST_DIR}/com_remote_bench.cpp)
target_link_libraries(com_remote_bench PRIVATE platform_com)
vorlane_type_library(com_remote_bench ${CMAKE_CURRENT_LIST_DIR}/com_remote_bench.xml)
add_test(NAME com_remote_bench COMMAND com_remote_bench)
set_tests_properties(com_remote_bench PROPERTIES LABELS bench TIMEOUT 600)
