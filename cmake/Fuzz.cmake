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

# vorlane_fuzz_target(<name> SOURCES <files...> [LIBRARIES <libs...>]
#   [DEFINITIONS <defs...>] [OPTIONS <compile options...>] [INSTRUMENT <libs...>]
#   [CORPUS <folders...>] [SEED_WRITER <files...>] [SEED_LIBRARIES <libs...>] [SMOKE])
#
# A libFuzzer target, built only with -DVORLANE_FUZZ=ON and clang. INSTRUMENT
# names libraries whose own code gets coverage too. SEED_WRITER builds
# <name>_seed_writer, a program writing generated seeds at build time. With a
# corpus, seeds or SMOKE the target gets a smoke test (vorlane_fuzz_smoke).
function(vorlane_fuzz_target name)
  if(NOT VORLANE_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "${name} not built: libFuzzer needs clang (-fsanitize=fuzzer)")
    return()
  endif()
  cmake_parse_arguments(ARG "SMOKE" ""
    "SOURCES;LIBRARIES;DEFINITIONS;OPTIONS;INSTRUMENT;CORPUS;SEED_WRITER;SEED_LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined ${ARG_OPTIONS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  foreach(library IN LISTS ARG_INSTRUMENT)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined ${ARG_OPTIONS})
    target_link_options(${library} INTERFACE -fsanitize=address,undefined)
  endforeach()
  set(seeds "")
  if(ARG_SEED_WRITER)
    add_executable(${name}_seed_writer ${ARG_SEED_WRITER})
    target_link_libraries(${name}_seed_writer PRIVATE ${ARG_SEED_LIBRARIES})
    set(seeds SEEDS ${name}_seed_writer ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds)
  endif()
  if(ARG_CORPUS OR seeds OR ARG_SMOKE)
    vorlane_fuzz_smoke(${name} CORPUS ${ARG_CORPUS} ${seeds})
  endif()
endfunction()
