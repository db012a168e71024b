# GDI+ (namespace Gdiplus) over Cairo and Pango (part of platform_gdi).
set(GDIPLUS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bicubic_scale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_gradient_brush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region_hrgn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
set(GDIPLUS_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/bicubic_draw_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/borrowed_bits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/figures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdiplus_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_formats_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_gradient_test.cpp)

list(APPEND PLATFORM_GDI_SOURCES ${GDIPLUS_SOURCES})
list(APPEND PLATFORM_GDI_TESTS ${GDIPLUS_TESTS})
# Streams (IStream) for the tests' in-memory images.
list(APPEND PLATFORM_GDI_LIBS platform_com)

# The GDI+ tests alone, built on request (they run in platform_gdi_test).
if(GDIPLUS_TESTS)
  add_executable(platform_gdiplus_test EXCLUDE_FROM_ALL ${GDIPLUS_TESTS})
  target_link_libraries(platform_gdiplus_test PRIVATE testing_main platform_gdi platform_com)
endif()
# The resampler's loops are written for the vectoriser.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/bicubic_scale.cpp PROPERTIES COMPILE_OPTIONS "-O3")
