# cmake -DROOT=<folder> -P fuzz_smoke_run.cmake -- <program> <arguments...>
# Runs a fuzz target's smoke run (or a seed writer) in a fresh root of its
# own: ROOT is emptied first and becomes VORLANE_ROOT. Fails as the program does.

cmake_minimum_required(VERSION 3.25)

set(command "")
set(after OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(after)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after ON)
  endif()
endforeach()
if(NOT ROOT OR NOT command)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -P fuzz_smoke_run.cmake -- <program> <arguments...>")
endif()

file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}")
set(ENV{VORLANE_ROOT} "${ROOT}")
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${command}: ${result}")
endif()
