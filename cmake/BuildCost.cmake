# What a build costs: the debug information every object carries, the linker,
# a compiler cache where one is installed, and the test programs' optimisation
# level, precompiled header and unity batches.
# scripts/setup installs mold and ccache; without them the build falls back to
# the next linker and to plain compiles. cmake/check_build_cost.cmake (a test)
# fails when a target's flags drift from what is chosen here.

# Debug information: line tables and function names (-g1) in the default tree,
# which keeps backtraces and valgrind's reports readable at a fraction of the
# cost; full (-g) where a developer debugs: sanitizer trees and Debug builds.
if(VORLANE_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_vorlane_debug_info_default "-g")
else()
  set(_vorlane_debug_info_default "-g1")
endif()
set(VORLANE_DEBUG_INFO "${_vorlane_debug_info_default}" CACHE STRING
  "Debug information of every object: -g1 (line tables) or -g (full)")
foreach(lang C CXX)
  foreach(config RELWITHDEBINFO DEBUG)
    string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " flags "${CMAKE_${lang}_FLAGS_${config}}")
    string(STRIP "${flags} ${VORLANE_DEBUG_INFO}" flags)
    set(CMAKE_${lang}_FLAGS_${config} "${flags}")
  endforeach()
endforeach()

# The linker: the fastest one installed, unless VORLANE_LINKER names one
# ("default" keeps the compiler's own).
set(VORLANE_LINKER "" CACHE STRING "Linker for every target: mold, lld, default (empty: the fastest installed)")
if(NOT VORLANE_LINKER)
  include(CheckLinkerFlag)
  set(VORLANE_LINKER default)
  set(candidates mold lld)
  # ThreadSanitizer programs linked by mold crash in the loader while it
  # relocates the shared libraries; the compiler's own linker is kept there.
  if(VORLANE_SANITIZE MATCHES "thread")
    set(candidates "")
  endif()
  foreach(candidate IN LISTS candidates)
    check_linker_flag(CXX "-fuse-ld=${candidate}" VORLANE_HAVE_LINKER_${candidate})
    if(VORLANE_HAVE_LINKER_${candidate})
      set(VORLANE_LINKER ${candidate})
      break()
    endif()
  endforeach()
  set(VORLANE_LINKER ${VORLANE_LINKER} CACHE STRING "Linker for every target: mold, lld, default (empty: the fastest installed)" FORCE)
endif()
if(NOT VORLANE_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${VORLANE_LINKER})
endif()
message(STATUS "Linker: ${VORLANE_LINKER}; debug information: ${VORLANE_DEBUG_INFO}")

# The compiler cache. Paths below the source folder are hashed relative to it
# and the working folder is left out of the hash, so another clone of the tree
# at the same place, or a fresh build folder, finds what an earlier build left.
# Depend mode hashes what the compiler's own dependency output names, so a miss
# costs no extra preprocessor run; the precompiled header needs the sloppiness.
option(VORLANE_CCACHE "Compile through ccache when it is installed" ON)
if(VORLANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VORLANE_CCACHE_PROGRAM ccache)
  if(VORLANE_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${VORLANE_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    message(STATUS "Compiler cache: ${VORLANE_CCACHE_PROGRAM}")
  endif()
endif()

# The test programs' own code is optimised less (-O1) than the libraries they
# test: their objects are most of a test program's compile, and code
# generation at -O2 is nearly half of it. What they exercise keeps -O2.
set(VORLANE_TEST_OPTIMIZATION "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>")
function(vorlane_test_optimization target)
  target_compile_options(${target} PRIVATE ${VORLANE_TEST_OPTIMIZATION})
endfunction()

# Precompiled headers for the test programs: GoogleTest and the standard and
# third-party headers most tests include, compiled once and reused by every
# test program (a test source spends a sixth of its compile on them). Our own
# headers stay out, so an edit of one rebuilds only what includes it. Libraries
# and programs gain too little from them to pay for loading one.
option(VORLANE_PCH "Reuse one precompiled GoogleTest and standard-library header in every test program" ON)
if(VORLANE_PCH AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  add_executable(vorlane_pch_test ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_precompile_headers(vorlane_pch_test PRIVATE
    <gtest/gtest.h> <log4cxx/logger.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib>
    <cstring> <cwchar> <deque> <filesystem> <fstream> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
    <thread> <vector>)
  target_link_libraries(vorlane_pch_test PRIVATE GTest::gtest)
  # The header is only valid where it was made with the same -pthread
  # (_REENTRANT), which the pkg-config flags of Cairo and Pango give some tests.
  target_compile_options(vorlane_pch_test PRIVATE -pthread ${VORLANE_TEST_OPTIMIZATION})
endif()

# Gives a test program the precompiled headers.
function(vorlane_reuse_precompiled_headers target)
  if(NOT TARGET vorlane_pch_test)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM vorlane_pch_test)
  target_compile_options(${target} PRIVATE -pthread)
  # GCC 12 loses the system-header status of std::string's inlined code that
  # comes from a precompiled header and then reports -Warray-bounds and
  # -Wstringop-overflow in it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

# Unity build: every target's sources are compiled eight to a batch, so the
# headers and inline code they share are compiled once a batch instead of once
# a file (the front end is most of a library source's compile). Each source's
# file-local names are its own: its logger function is named after the file
# (<File>Log()). Sources whose file-local names still clash with another's
# are compiled on their own (vorlane_separate_sources, or a vorlane_test's
# SEPARATE), and so are generated tables.
option(VORLANE_UNITY "Compile every target's sources in batches (unity build)" ON)
if(VORLANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A source included in a batch is no main file, so GCC takes its types in
  # anonymous namespaces for types a header shares.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# vorlane_separate_sources(<files...>): the sources of this folder's targets
# that are compiled on their own.
function(vorlane_separate_sources)
  if(ARGN)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()


# The default tree, as scripts/setup configures it, is held to setup's choice:
# line tables, mold and precompiled headers in the test programs.
function(vorlane_check_build_cost)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    return()
  endif()
  set(debug_info ${VORLANE_DEBUG_INFO})
  set(linker ${VORLANE_LINKER})
  set(pch OFF)
  if(TARGET vorlane_pch_test)
    set(pch ON)
  endif()
  set(optimization "")
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    set(optimization -O1)
  endif()
  if(NOT VORLANE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    set(debug_info -g1)
    set(linker mold)
    set(pch ON)
    set(optimization -O1)
  endif()
  get_property(programs GLOBAL PROPERTY VORLANE_TEST_PROGRAMS)
  set(programs_file ${CMAKE_BINARY_DIR}/test_programs.txt)
  list(JOIN programs "\n" programs)
  file(WRITE ${programs_file} "${programs}\n")
  add_test(NAME build_cost COMMAND ${CMAKE_COMMAND}
    -DBUILD_NINJA=${CMAKE_BINARY_DIR}/build.ninja -DTEST_PROGRAMS=${programs_file}
    -DDEBUG_INFO=${debug_info} -DLINKER=${linker} -DPCH=${pch} -DTEST_OPTIMIZATION=${optimization}
    -P ${PROJECT_SOURCE_DIR}/cmake/check_build_cost.cmake)
  set_tests_properties(build_cost PROPERTIES LABELS unit)
endfunction()
