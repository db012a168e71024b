# A recording through the engine beside the bare capture engine and ffmpeg's x11grab + zmbv.
find_package(X11 REQUIRED)
add_executable(recording_engine_bench ${CMAKE_CURRENT_LIST_DIR}/recording_engine_bench.cpp)
target_link_libraries(recording_engine_bench PRIVATE recording_engine foundation_settings_ui platform_vfw
  testing_xvfb X11::X11)
set_target_properties(recording_engine_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/recording_engine_program)
vorlane_place_capture_engine(recording_engine_bench)
add_test(NAME recording_engine_bench COMMAND recording_engine_bench)
set_tests_properties(recording_engine_bench PROPERTIES LABELS bench TIMEOUT 600)
