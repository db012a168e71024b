# vorlane_fuzz_replay(<target> SOURCES <harness files...> [LIBRARIES <libs...>]
#   INPUTS <files or folders...>)
#
# Outside fuzz builds: <target>_replay, a libFuzzer target's harness with a
# plain main that hands it every input once, and a test that replays the
# inputs under valgrind's memory checker, with COM's suppressions of glibc's
# false reports (directly where valgrind is missing or the tree has
# sanitizers). Code the fuzzer's sanitizers cannot see, such
# as a parser in a system library, is checked this way in the default suite.
function(vorlane_fuzz_replay target)
  if(VORLANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;INPUTS" ${ARGN})
  add_executable(${target}_replay ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp ${ARG_SOURCES})
  target_link_libraries(${target}_replay PRIVATE ${ARG_LIBRARIES})
  find_program(VORLANE_VALGRIND valgrind)
  if(VORLANE_VALGRIND AND NOT VORLANE_SANITIZE)
    add_test(NAME ${target}_replay_memcheck
      COMMAND ${VORLANE_VALGRIND} --error-exitcode=1 --num-callers=30
              --suppressions=${PROJECT_SOURCE_DIR}/platform/com/memcheck.supp
              $<TARGET_FILE:${target}_replay> ${ARG_INPUTS})
    set_tests_properties(${target}_replay_memcheck PROPERTIES LABELS long COST 1000 TIMEOUT 300)
  else()
    add_test(NAME ${target}_replay COMMAND ${target}_replay ${ARG_INPUTS})
    set_tests_properties(${target}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
