# The table of contents' slide change in the presentation host beside the
# same queries in process and the raw round trips they cost (see toc_slide_change_bench.cpp).
add_executable(toc_slide_change_bench ${CMAKE_CURRENT_LIST_DIR}/toc_slide_change_bench.cpp)
target_link_libraries(toc_slide_change_bench PRIVATE recording_powerpoint platform_outside_powerpoint_model
  testing_powerpoint_host ${CMAKE_DL_LIBS})
add_dependencies(toc_slide_change_bench POWERPNT)
target_compile_definitions(toc_slide_change_bench PRIVATE VORLANE_POWERPNT="$<TARGET_FILE:POWERPNT>")
add_test(NAME toc_slide_change_bench COMMAND toc_slide_change_bench)
set_tests_properties(toc_slide_change_bench PROPERTIES LABELS bench TIMEOUT 600)
