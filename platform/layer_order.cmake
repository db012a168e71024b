# The order of the platform layers, lowest first. A file of a layer includes
# headers of its own tier and of the tiers below it, never of one above.
#
# Run as a script:
#   cmake -DVORLANE_PLATFORM_DIR=<the folder holding the layers> -P layer_order.cmake
# It fails naming every include that looks up, and every layer folder (or
# included layer) that has no place in the order.

cmake_minimum_required(VERSION 3.25)

set(VORLANE_LAYER_TIERS
  # The bounded entry into TinyXML needs no other layer.
  "win32 xml"
  "crypto com wininet"
  "gdi"
  "ui"
  # The media layers: shared identifiers (with the drawing layer's bitmap
  # headers), the FFmpeg kit and the devices (whose notices go to windows),
  # then the media frameworks over them.
  "mmtypes"
  "av devices"
  "dshow mf vfw dxgi audio"
  "des wmf"
  # The shell's item images read videos through the media layers.
  "shell"
  # The framework's file dialog is the shell's.
  "mfc"
  "outside")

if(NOT VORLANE_PLATFORM_DIR)
  message(FATAL_ERROR "layer_order.cmake: set VORLANE_PLATFORM_DIR to the folder holding the layers")
endif()

set(rank 0)
foreach(tier IN LISTS VORLANE_LAYER_TIERS)
  string(REPLACE " " ";" names "${tier}")
  foreach(name IN LISTS names)
    set(layer_rank_${name} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${VORLANE_PLATFORM_DIR}" "${VORLANE_PLATFORM_DIR}/*")
list(SORT entries)
foreach(layer IN LISTS entries)
  if(NOT IS_DIRECTORY "${VORLANE_PLATFORM_DIR}/${layer}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${VORLANE_PLATFORM_DIR}"
    "${VORLANE_PLATFORM_DIR}/${layer}/*.h" "${VORLANE_PLATFORM_DIR}/${layer}/*.hpp"
    "${VORLANE_PLATFORM_DIR}/${layer}/*.inc" "${VORLANE_PLATFORM_DIR}/${layer}/*.cpp"
    "${VORLANE_PLATFORM_DIR}/${layer}/*.cc" "${VORLANE_PLATFORM_DIR}/${layer}/*.c")
  if(NOT files)
    # A folder without sources (one a checkout left behind) is no layer.
    continue()
  endif()
  if(NOT DEFINED layer_rank_${layer})
    list(APPEND problems "platform/${layer} has no place in the layer order (platform/layer_order.cmake)")
    continue()
  endif()
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${VORLANE_PLATFORM_DIR}/${file}" includes
      REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]platform/[A-Za-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "[<\"](platform/([A-Za-z0-9_]+)/[^>\"]*)" ignored "${line}")
      set(header "${CMAKE_MATCH_1}")
      set(target "${CMAKE_MATCH_2}")
      if(NOT DEFINED layer_rank_${target})
        list(APPEND problems "platform/${file} includes ${header}, whose layer has no place in the order")
      elseif(layer_rank_${target} GREATER layer_rank_${layer})
        list(APPEND problems "platform/${file} includes ${header}: ${layer} stands below ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " text)
  list(JOIN VORLANE_LAYER_TIERS " < " order)
  message(FATAL_ERROR "The platform layers look up (${count}):\n  ${text}\n"
    "The order, lowest first: ${order}")
endif()
