# Helpers shared by every folder's CMakeLists.txt.

# vorlane_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Every test runs in its own process with a fresh VORLANE_ROOT (see testing/).
function(vorlane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testing_main ${ARG_LIBS})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(properties LABELS "${labels}" TIMEOUT 300)
  if(VORLANE_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${VORLANE_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
