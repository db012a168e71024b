# OLE picture objects over bitmaps (part of platform_gdi).
list(APPEND PLATFORM_GDI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture.cpp)
list(APPEND PLATFORM_GDI_TESTS ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp)
list(APPEND PLATFORM_GDI_LIBS platform_com)
