# The capture engine's CPU per frame beside ffmpeg's x11grab + zmbv and a raw grab + XOR + deflate loop.
find_package(X11 REQUIRED COMPONENTS Xext)
find_package(ZLIB REQUIRED)
add_executable(qvxrec3_bench ${CMAKE_CURRENT_LIST_DIR}/qvxrec3_bench.cpp)
target_link_libraries(qvxrec3_bench PRIVATE platform_outside_qvxrec3_core testing_xvfb X11::X11 X11::Xext ZLIB::ZLIB)
set_target_properties(qvxrec3_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qvxrec3_program)
add_dependencies(qvxrec3_bench qvx2_codec)
add_custom_command(TARGET qvxrec3_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qvx2_codec> ${CMAKE_CURRENT_BINARY_DIR}/qvxrec3_program
  VERBATIM)
add_test(NAME qvxrec3_bench COMMAND qvxrec3_bench)
set_tests_properties(qvxrec3_bench PROPERTIES LABELS bench TIMEOUT 600)
