# Fuzz targets (libFuzzer).
#
# -DVORLANE_FUZZ=ON (clang only) makes the whole tree a fuzzing tree: every
# target is compiled with libFuzzer's coverage and the sanitizers of
# cmake/Sanitize.cmake (address,undefined unless VORLANE_SANITIZE names
# others; undefined behaviour stops at its first report), so a target's
# coverage and checks reach into every library it links. The targets link
# libFuzzer; `ninja vorlane_fuzz` builds them all, each run briefly from its
# seeds by its test <target>_smoke.
#
# In every other tree a fuzz target is a plain program that hands each of its
# seeds to the harness once (cmake/fuzz_smoke_main.cpp), and <target>_smoke
# runs it in the default suite (label fuzz): cheap, and a seed that crashes a
# parser, or a harness that no longer builds, shows in every build. With
# MEMCHECK, where valgrind is found and the tree has no sanitizers, the same
# program also replays its seeds under valgrind's memory checker
# (<target>_memcheck, label long, with COM's suppressions of glibc's false
# reports): code the sanitizers cannot see, such as a parser in a system
# library, is checked that way in the default suite.

if(VORLANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORLANE_FUZZ needs clang for libFuzzer: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(vorlane_fuzz)
else()
  # The seed replayer, compiled once for every target.
  add_library(vorlane_fuzz_smoke_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/fuzz_smoke_main.cpp)
endif()

# vorlane_fuzz_smoke(<target> CORPUS <folders...> [SEEDS <generator> <folder>] [MEMCHECK])
#
# The test <target>_smoke (label fuzz) over the target's seeds: the corpus
# folders kept in the source tree and, with SEEDS, the folder a generator
# program writes at build time. In a fuzzing tree every seed, then a short
# fixed-seed mutation run, new inputs going to a folder in the build tree,
# never into the source tree; elsewhere every seed once. Each run, and each
# seed writer's, has a fresh root of its own in the build tree
# (cmake/fuzz_smoke_run.cmake).
function(vorlane_fuzz_smoke target)
  cmake_parse_arguments(ARG "MEMCHECK" "" "CORPUS;SEEDS;SEEDS_OF" ${ARGN})
  set(corpus ${ARG_CORPUS})
  foreach(other IN LISTS ARG_SEEDS_OF)
    add_dependencies(${target} ${other}_seeds)
    get_target_property(other_seeds ${other}_seeds VORLANE_SEED_FOLDER)
    list(APPEND corpus "${other_seeds}")
  endforeach()
  if(ARG_SEEDS)
    list(GET ARG_SEEDS 0 generator)
    list(GET ARG_SEEDS 1 folder)
    add_custom_command(OUTPUT "${folder}.stamp"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
      COMMAND ${CMAKE_COMMAND} -E env ${VORLANE_SANITIZER_ENVIRONMENT}
              ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_BINARY_DIR}/${target}_seed_root
              -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_run.cmake -- $<TARGET_FILE:${generator}> "${folder}"
      COMMAND ${CMAKE_COMMAND} -E touch "${folder}.stamp"
      DEPENDS ${generator}
      COMMENT "Writing the seeds of ${target}"
      VERBATIM)
    add_custom_target(${target}_seeds ALL DEPENDS "${folder}.stamp")
    set_target_properties(${target}_seeds PROPERTIES VORLANE_SEED_FOLDER "${folder}")
    if(VORLANE_FUZZ)
      add_dependencies(vorlane_fuzz ${target}_seeds)
    endif()
    list(APPEND corpus "${folder}")
  endif()
  if(NOT corpus)
    message(FATAL_ERROR "${target}: a fuzz target needs seeds (CORPUS or SEED_WRITER)")
  endif()
  set(root "-DROOT=${CMAKE_CURRENT_BINARY_DIR}/${target}_root")
  if(VORLANE_FUZZ)
    set(found "${CMAKE_CURRENT_BINARY_DIR}/${target}_found")
    file(MAKE_DIRECTORY "${found}")
    add_test(NAME ${target}_smoke
      COMMAND ${CMAKE_COMMAND} ${root} -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_run.cmake --
              $<TARGET_FILE:${target}> -runs=5000 -seed=1 -max_total_time=60 -rss_limit_mb=4096
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${target}_ "${found}" ${corpus})
    set(timeout 300)
  else()
    add_test(NAME ${target}_smoke
      COMMAND ${CMAKE_COMMAND} ${root} -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_run.cmake --
              $<TARGET_FILE:${target}> ${corpus})
    set(timeout 120)
    find_program(VORLANE_VALGRIND valgrind)
    if(ARG_MEMCHECK AND VORLANE_VALGRIND AND NOT VORLANE_SANITIZE)
      add_test(NAME ${target}_memcheck
        COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_BINARY_DIR}/${target}_memcheck_root
                -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_run.cmake --
                ${VORLANE_VALGRIND} --error-exitcode=1 --num-callers=30
                --suppressions=${PROJECT_SOURCE_DIR}/platform/com/memcheck.supp $<TARGET_FILE:${target}> ${corpus})
      set_tests_properties(${target}_memcheck PROPERTIES LABELS long COST 1000 TIMEOUT 300)
    endif()
  endif()
  set_tests_properties(${target}_smoke PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  if(VORLANE_SANITIZER_ENVIRONMENT)
    set_tests_properties(${target}_smoke PROPERTIES ENVIRONMENT "${VORLANE_SANITIZER_ENVIRONMENT}")
  endif()
endfunction()

# vorlane_fuzz_target(<name> SOURCES <files...> [LIBRARIES <libs...>]
#   [DEFINITIONS <defs...>] [OPTIONS <compile options...>]
#   [CORPUS <folders...>] [SEED_WRITER <files...>] [SEED_LIBRARIES <libs...>]
#   [SEEDS_OF <fuzz targets...>] [MEMCHECK])
#
# A fuzz target: its harness (SOURCES, defining LLVMFuzzerTestOneInput) over
# the libraries it fuzzes, and its seeds: CORPUS folders in the source tree;
# with SEED_WRITER, the files that <name>_seed_writer (with testing/
# fuzz_seeds.h and the project's own writers, SEED_LIBRARIES) writes into the
# folder it is given at build time; with SEEDS_OF, those another target's
# writer wrote. Every target has seeds and a smoke test (vorlane_fuzz_smoke);
# MEMCHECK adds the replay under valgrind.
function(vorlane_fuzz_target name)
  # INSTRUMENT and SMOKE are left from before every library was instrumented
  # and every target had its smoke test; they change nothing.
  cmake_parse_arguments(ARG "SMOKE;MEMCHECK" ""
    "SOURCES;LIBRARIES;DEFINITIONS;OPTIONS;INSTRUMENT;CORPUS;SEED_WRITER;SEED_LIBRARIES;SEEDS_OF" ${ARGN})
  if(VORLANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(vorlane_fuzz ${name})
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vorlane_fuzz_smoke_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  if(ARG_OPTIONS)
    target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  set(seeds "")
  if(ARG_SEED_WRITER)
    add_executable(${name}_seed_writer ${ARG_SEED_WRITER})
    target_link_libraries(${name}_seed_writer PRIVATE testing_fuzz_seeds ${ARG_SEED_LIBRARIES})
    set(seeds SEEDS ${name}_seed_writer ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds)
  endif()
  set(memcheck "")
  if(ARG_MEMCHECK)
    set(memcheck MEMCHECK)
  endif()
  vorlane_fuzz_smoke(${name} CORPUS ${ARG_CORPUS} ${seeds} SEEDS_OF ${ARG_SEEDS_OF} ${memcheck})
endfunction()
