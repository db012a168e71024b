# Windows across processes: the helper window process the tests start, their
# test executable and the frame reader's fuzz target.

add_executable(window_process_helper ${CMAKE_CURRENT_LIST_DIR}/window_process_helper.cpp)
target_link_libraries(window_process_helper PRIVATE platform_ui)

vorlane_test(platform_ui_process_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cross_process_frames_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cross_process_messages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_process_fixture.cpp
  LIBS platform_ui)
target_compile_definitions(platform_ui_process_test PRIVATE
  WINDOW_PROCESS_HELPER="$<TARGET_FILE:window_process_helper>")
add_dependencies(platform_ui_process_test window_process_helper)

vorlane_fuzz_target(ui_cross_process_frames_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cross_process_frames_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/cross_process_frames.cpp
  SEED_WRITER ${CMAKE_CURRENT_LIST_DIR}/cross_process_frames_fuzz_seeds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cross_process_frames.cpp)

# The published window tables other processes of the account read, seeded
# with the tables this layer writes.
vorlane_fuzz_target(ui_window_table_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_table_fuzz.cpp LIBRARIES platform_ui
  SEED_WRITER ${CMAKE_CURRENT_LIST_DIR}/window_table_fuzz_seeds.cpp SEED_LIBRARIES platform_ui)
