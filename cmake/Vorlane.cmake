# Helpers shared by every folder's CMakeLists.txt.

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
  vorlane_reuse_precompiled_headers(${name})
  vorlane_batch_sources(${name} ${ARG_SEPARATE})
  set_property(GLOBAL APPEND PROPERTY VORLANE_TEST_PROGRAMS ${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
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
