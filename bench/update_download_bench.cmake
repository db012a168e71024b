# The installer's download (URL to file with a progress callback) against the
# curl program on the same loopback server (see update_download_bench.cpp).
add_executable(update_download_bench ${CMAKE_CURRENT_LIST_DIR}/update_download_bench.cpp)
target_link_libraries(update_download_bench PRIVATE recorder_app_dialogs platform_wininet
  platform_wininet_test_download_server)
add_test(NAME update_download_bench COMMAND update_download_bench)
set_tests_properties(update_download_bench PROPERTIES LABELS bench TIMEOUT 900)
