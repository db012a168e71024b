# Helpers shared by every folder's CMakeLists.txt.

# vorlane_benchmark(<target> [TESTS <tests...>])
# A benchmark program: left out of the default build and made by the target
# "benchmarks", which the test "benchmarks" (label bench) builds before any
# of the given tests runs, so `ctest -L bench` alone builds what it runs.
function(vorlane_benchmark target)
  cmake_parse_arguments(ARG "" "" "TESTS" ${ARGN})
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  set_property(GLOBAL APPEND PROPERTY VORLANE_BENCHMARK_TARGETS ${target})
  if(ARG_TESTS)
    set_tests_properties(${ARG_TESTS} PROPERTIES FIXTURES_REQUIRED vorlane_benchmarks)
  endif()
endfunction()

# The target and the test that build every benchmark program; called once,
# after every folder has added its own.
function(vorlane_benchmarks_target)
  get_property(targets GLOBAL PROPERTY VORLANE_BENCHMARK_TARGETS)
  add_custom_target(benchmarks)
  if(targets)
    add_dependencies(benchmarks ${targets})
  endif()
  add_test(NAME benchmarks COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target benchmarks)
  set_tests_properties(benchmarks PROPERTIES LABELS bench FIXTURES_SETUP vorlane_benchmarks TIMEOUT 3600)
endfunction()

# vorlane_test(<name> SOURCES <files...> [SEPARATE <files...>] LIBS <targets...>
#              [LABELS <labels...>] [LONG <gtest patterns...>] [SERIAL])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Every test runs in its own process with a fresh VORLANE_ROOT (see testing/).
# The sources are compiled in batches (unity build); SEPARATE names those of
# them compiled on their own, where their file-local names clash with another's.
# LONG: the tests (gtest filter patterns) that take seconds, in real time or
# over media: labelled "long" instead and started first, so no core idles at
# the end.
# SERIAL: real-time tests that need the machine to themselves run alone.
function(vorlane_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;SEPARATE;LIBS;LABELS;LONG" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testing_main ${ARG_LIBS})
  vorlane_test_optimization(${name})
  vorlane_reuse_precompiled_headers(${name})
  vorlane_separate_sources(${ARG_SEPARATE})
  set_property(GLOBAL APPEND PROPERTY VORLANE_TEST_PROGRAMS ${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if("bench" IN_LIST labels)
    # Built only for a benchmark run; one test for the whole program.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
    vorlane_benchmark(${name} TESTS ${name})
    return()
  endif()
  set(properties TIMEOUT 300)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(VORLANE_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${VORLANE_TEST_ENVIRONMENT}")
  endif()
  if(NOT ARG_LONG)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" ${properties})
    return()
  endif()
  list(JOIN ARG_LONG ":" long)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${long}"
    PROPERTIES LABELS "${labels}" ${properties})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${long}"
    PROPERTIES LABELS long COST 1000 ${properties})
endfunction()

# FFmpeg's libhwy runs RDTSCP as it loads, which valgrind cannot run on a CPU
# that does not report it: there, programs that load FFmpeg stay out of
# valgrind (VORLANE_VALGRIND_RUNS_FFMPEG is OFF).
file(STRINGS /proc/cpuinfo VORLANE_CPU_FLAGS REGEX "^flags" LIMIT_COUNT 1)
if(VORLANE_CPU_FLAGS MATCHES " rdtscp")
  set(VORLANE_VALGRIND_RUNS_FFMPEG ON)
else()
  set(VORLANE_VALGRIND_RUNS_FFMPEG OFF)
endif()

# vorlane_memcheck_test(<name> TARGET <test executable> [FILTER <gtest filter>] [LEAKS])
# Runs a test executable under valgrind's memory checker: no invalid access,
# and with LEAKS no definite or possible leak either (COM's suppressions).
# Left out where valgrind is missing or the tree is built with sanitizers.
function(vorlane_memcheck_test name)
  cmake_parse_arguments(ARG "LEAKS" "TARGET;FILTER" "" ${ARGN})
  find_program(VORLANE_VALGRIND valgrind)
  if(NOT VORLANE_VALGRIND OR VORLANE_SANITIZE)
    return()
  endif()
  set(options --error-exitcode=1 --num-callers=30)
  if(ARG_LEAKS)
    list(APPEND options --leak-check=full --errors-for-leak-kinds=definite,possible
         --show-leak-kinds=definite,possible --suppressions=${PROJECT_SOURCE_DIR}/platform/com/memcheck.supp)
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${name} COMMAND ${VORLANE_VALGRIND} ${options} $<TARGET_FILE:${ARG_TARGET}> ${filter})
  # valgrind runs take seconds: started first with the other long tests.
  set_tests_properties(${name} PROPERTIES LABELS long COST 1000 TIMEOUT 300)
endfunction()

# vorlane_load_linked_libraries(<target>)
# The program loads every shared library it links, as a program of the
# original platform loads the libraries it is linked with: some are reached
# only by class id (their classes join the built-in class table when they
# load), so no symbol of theirs is referenced and the linker's as-needed
# default would drop them.
function(vorlane_load_linked_libraries target)
  target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
endfunction()

# vorlane_class_library(<target>)
# A shared library whose classes join the built-in class table when it loads
# and are reached by class id alone: every program that links it, directly or
# through a static library, loads what it links, whichever library the linker
# happened to take its other symbols from.
function(vorlane_class_library target)
  target_link_options(${target} INTERFACE "LINKER:--no-as-needed")
endfunction()
