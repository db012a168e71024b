# VORLANE_SANITIZE: sanitizers for the whole build, as -fsanitize takes them
# (for example "address,undefined"); a fuzzing tree (VORLANE_FUZZ) takes
# address,undefined unless it names others. Every target is instrumented;
# undefined behaviour stops the program at its first report; leak reports
# skip the library caches listed in cmake/lsan.supp, cmake/ubsan.supp
# exempts the automation proxies' classes from the object-type check, and
# cmake/tsan.supp the font libraries' calls from race reports.
# VORLANE_SANITIZER_ENVIRONMENT holds them for tests and programs the build
# runs; VORLANE_TEST_ENVIRONMENT is what vorlane_test hands on.

set(VORLANE_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined (empty: none)")
if(VORLANE_FUZZ AND NOT VORLANE_SANITIZE)
  set(VORLANE_SANITIZE address,undefined)
endif()

set(VORLANE_SANITIZER_ENVIRONMENT "")
if(VORLANE_SANITIZE)
  add_compile_options(-fsanitize=${VORLANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VORLANE_SANITIZE})
  if(VORLANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  set(VORLANE_LSAN_SUPPRESSIONS "${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
  set(VORLANE_UBSAN_SUPPRESSIONS "${CMAKE_CURRENT_LIST_DIR}/ubsan.supp")
  set(VORLANE_SANITIZER_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${VORLANE_LSAN_SUPPRESSIONS}:print_suppressions=0"
    "UBSAN_OPTIONS=suppressions=${VORLANE_UBSAN_SUPPRESSIONS}:print_stacktrace=1")
  if(VORLANE_SANITIZE MATCHES "thread")
    set(VORLANE_TSAN_SUPPRESSIONS "${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
    list(APPEND VORLANE_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=suppressions=${VORLANE_TSAN_SUPPRESSIONS}")
  endif()
  message(STATUS "Sanitizers: ${VORLANE_SANITIZE}")
endif()
# The test programs take the leak suppressions from the environment and the
# others from testing_main, which sets them for the programs a test starts
# too (gtest_discover_tests hands on one variable only).
set(VORLANE_TEST_ENVIRONMENT "")
if(VORLANE_SANITIZER_ENVIRONMENT)
  list(GET VORLANE_SANITIZER_ENVIRONMENT 0 VORLANE_TEST_ENVIRONMENT)
endif()

# Clang links the sanitizers' runtime into programs only, never into shared
# libraries: a module's references to it are met by the program that loads
# it. Modules linked with --no-undefined (every reference met at link time)
# drop that check in such a tree; the default tree keeps it.
function(_vorlane_allow_runtime_references directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      continue()
    endif()
    get_target_property(options ${target} LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -Wl,--no-undefined -Wl,-z,defs)
      set_property(TARGET ${target} PROPERTY LINK_OPTIONS "${options}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _vorlane_allow_runtime_references("${subdirectory}")
  endforeach()
endfunction()
if(VORLANE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  cmake_language(DEFER CALL _vorlane_allow_runtime_references "${CMAKE_CURRENT_SOURCE_DIR}")
endif()
