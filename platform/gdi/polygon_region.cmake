# Polygon regions (part of platform_gdi).
list(APPEND PLATFORM_GDI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/polygon_region.cpp)
list(APPEND PLATFORM_GDI_TESTS ${CMAKE_CURRENT_LIST_DIR}/polygon_region_test.cpp)
