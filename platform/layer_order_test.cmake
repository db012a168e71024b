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

set(CHECK_SCRIPT "${VORLANE_LAYER_CHECK}")
set(CHECK_TREE_VARIABLE VORLANE_PLATFORM_DIR)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/check_cases.cmake)

check_case(header_including_a_higher_layer FAIL
  REPORTS "platform/win32/dialogs.h includes platform/ui/ui_types.h: win32 stands below ui"
  FILES
    win32/dialogs.h "#pragma once\n#include \"platform/win32/types.h\"\n#include \"platform/ui/ui_types.h\""
    win32/types.h "#pragma once"
    ui/ui_types.h "#pragma once")

check_case(source_including_a_higher_layer_in_a_subfolder FAIL
  REPORTS "platform/gdi/codecs/load.cpp includes platform/mfc/wnd.h: gdi stands below mfc"
  FILES
    gdi/codecs/load.cpp "  #  include <platform/mfc/wnd.h>"
    mfc/wnd.h "#pragma once")

check_case(each_wrong_include_is_named FAIL
  REPORTS "platform/com/a.cpp includes platform/shell/links.h"
          "platform/crypto/b.h includes platform/gdi/dc.h"
  FILES
    com/a.cpp "#include \"platform/shell/links.h\""
    crypto/b.h "#include \"platform/gdi/dc.h\""
    shell/links.h "#pragma once"
    gdi/dc.h "#pragma once")

check_case(folder_without_a_place FAIL
  REPORTS "platform/sound has no place in the layer order"
  FILES
    sound/wave.h "#pragma once")

check_case(include_of_a_layer_without_a_place FAIL
  REPORTS "platform/win32/a.h includes platform/elsewhere/b.h, whose layer has no place"
  FILES
    win32/a.h "#include \"platform/elsewhere/b.h\"")

check_case(downward_own_and_peer_includes PASS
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

check_case(folders_without_sources_are_no_layers PASS
  FILES
    left_behind/notes.txt "#include \"platform/ui/window.h\""
    win32/base.h "#pragma once")

check_case(includes_that_are_no_includes PASS
  FILES
    win32/notes.h "// #include \"platform/ui/window.h\" would look up\nconst char* text = \"#include <platform/mfc/wnd.h>\";"
    win32/data.txt "#include \"platform/ui/window.h\""
    ui/window.h "#pragma once"
    mfc/wnd.h "#pragma once")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
