# VORLANE_SANITIZE: sanitizers for the whole build, as -fsanitize takes them
# (for example "address,undefined"). Every target is instrumented; undefined
# behaviour stops the program, and leak reports skip the library caches listed
# in cmake/lsan.supp. Tests get the suppressions through VORLANE_TEST_ENVIRONMENT.

set(VORLANE_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined (empty: none)")

set(VORLANE_TEST_ENVIRONMENT "")
if(VORLANE_SANITIZE)
  add_compile_options(-fsanitize=${VORLANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VORLANE_SANITIZE})
  if(VORLANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  set(VORLANE_LSAN_SUPPRESSIONS "${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
  set(VORLANE_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${VORLANE_LSAN_SUPPRESSIONS}:print_suppressions=0")
  message(STATUS "Sanitizers: ${VORLANE_SANITIZE}")
endif()
