# vorlane_fuzz_smoke(<target> CORPUS <folders...> [SEEDS <generator> <folder>])
#
# A quick CTest run of a libFuzzer target (label fuzz): every input of its
# seed corpus, then a short fixed-seed mutation run. New inputs go to a folder
# in the build tree, never into the corpus kept in the source tree. SEEDS names
# a program that writes generated seeds into <folder> at build time.
function(vorlane_fuzz_smoke target)
  cmake_parse_arguments(ARG "" "" "CORPUS;SEEDS" ${ARGN})
  set(corpus ${ARG_CORPUS})
  if(ARG_SEEDS)
    list(GET ARG_SEEDS 0 generator)
    list(GET ARG_SEEDS 1 folder)
    add_custom_command(OUTPUT "${folder}.stamp"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}"
      COMMAND ${generator} "${folder}"
      COMMAND ${CMAKE_COMMAND} -E touch "${folder}.stamp"
      DEPENDS ${generator}
      COMMENT "Writing the seeds of ${target}"
      VERBATIM)
    add_custom_target(${target}_seeds ALL DEPENDS "${folder}.stamp")
    list(APPEND corpus "${folder}")
  endif()
  set(found "${CMAKE_CURRENT_BINARY_DIR}/${target}_found")
  file(MAKE_DIRECTORY "${found}")
  add_test(NAME ${target}_smoke
    COMMAND ${target} -runs=5000 -seed=1 -max_total_time=60 -rss_limit_mb=4096 "${found}" ${corpus})
  set_tests_properties(${target}_smoke PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
