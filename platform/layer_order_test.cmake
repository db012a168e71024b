# Runs the layer-order check on small trees of its own and fails when it
# lets a wrong include pass, refuses a right one, or reports the wrong file.
#
#   cmake -DVORLANE_LAYER_CHECK=<layer_order.cmake> -DVORLANE_WORK_DIR=<scratch folder> -P layer_order_test.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable VORLANE_LAYER_CHECK VORLANE_WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "layer_order_test.cmake: set ${variable}")
  endif()
endforeach()

set(failures)

# layer_case(<name> PASS|FAIL [REPORTS <text>...] FILES <path> <content> ...)
# Lays the files down in a fresh tree, runs the check on it and compares.
function(layer_case name verdict)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "REPORTS;FILES")
  set(tree "${VORLANE_WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  list(LENGTH ARG_FILES length)
  math(EXPR last "${length} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_FILES ${index} path)
    list(GET ARG_FILES ${next} content)
    file(WRITE "${tree}/${path}" "${content}\n")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DVORLANE_PLATFORM_DIR=${tree} -P "${VORLANE_LAYER_CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(problem)
  if(verdict STREQUAL "PASS" AND NOT result EQUAL 0)
    set(problem "refused a right tree:\n${output}")
  elseif(verdict STREQUAL "FAIL" AND result EQUAL 0)
    set(problem "let a wrong tree pass")
  endif()
  foreach(text IN LISTS ARG_REPORTS)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problem " does not name \"${text}\" in:\n${output}")
    endif()
  endforeach()
  if(problem)
    set(failures ${failures} "${name}: ${problem}" PARENT_SCOPE)
  endif()
endfunction()

layer_case(header_including_a_higher_layer FAIL
  REPORTS "platform/win32/dialogs.h includes platform/ui/ui_types.h: win32 stands below ui"
  FILES
    win32/dialogs.h "#pragma once\n#include \"platform/win32/types.h\"\n#include \"platform/ui/ui_types.h\""
    win32/types.h "#pragma once"
    ui/ui_types.h "#pragma once")

layer_case(source_including_a_higher_layer_in_a_subfolder FAIL
  REPORTS "platform/gdi/codecs/load.cpp includes platform/mfc/wnd.h: gdi stands below mfc"
  FILES
    gdi/codecs/load.cpp "  #  include <platform/mfc/wnd.h>"
    mfc/wnd.h "#pragma once")

layer_case(each_wrong_include_is_named FAIL
  REPORTS "platform/com/a.cpp includes platform/shell/links.h"
          "platform/crypto/b.h includes platform/gdi/dc.h"
  FILES
    com/a.cpp "#include \"platform/shell/links.h\""
    crypto/b.h "#include \"platform/gdi/dc.h\""
    shell/links.h "#pragma once"
    gdi/dc.h "#pragma once")

layer_case(folder_without_a_place FAIL
  REPORTS "platform/sound has no place in the layer order"
  FILES
    sound/wave.h "#pragma once")

layer_case(include_of_a_layer_without_a_place FAIL
  REPORTS "platform/win32/a.h includes platform/elsewhere/b.h, whose layer has no place"
  FILES
    win32/a.h "#include \"platform/elsewhere/b.h\"")

layer_case(downward_own_and_peer_includes PASS
  FILES
    win32/base.h "#pragma once"
    com/object.h "#include \"platform/win32/base.h\"\n#include \"platform/crypto/hash.h\""
    crypto/hash.h "#include \"platform/com/object.h\""
    ui/window.cpp "#include \"platform/ui/window.h\"\n#include \"platform/gdi/dc.h\"\n#include <platform/win32/base.h>"
    ui/window.h "#pragma once"
    gdi/dc.h "#pragma once"
    shell/file_dialog.cpp "#include \"platform/ui/window.h\"\n#include \"platform/mf/reader.h\""
    mf/reader.h "#pragma once"
    mfc/dialog.h "#include \"platform/shell/file_dialog.h\""
    outside/engine/engine.cpp "#include \"platform/mfc/dialog.h\"\n#include \"platform/dshow/graph.h\""
    dshow/graph.h "#pragma once")

layer_case(folders_without_sources_are_no_layers PASS
  FILES
    left_behind/notes.txt "#include \"platform/ui/window.h\""
    win32/base.h "#pragma once")

layer_case(includes_that_are_no_includes PASS
  FILES
    win32/notes.h "// #include \"platform/ui/window.h\" would look up\nconst char* text = \"#include <platform/mfc/wnd.h>\";"
    win32/data.txt "#include \"platform/ui/window.h\""
    ui/window.h "#pragma once"
    mfc/wnd.h "#pragma once")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
