# Bitmaps, DIB sections, blits, mapping modes, icons and image lists (part of platform_gdi).
list(APPEND PLATFORM_GDI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bitmaps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_list.cpp)
list(APPEND PLATFORM_GDI_TESTS ${CMAKE_CURRENT_LIST_DIR}/bitmaps_test.cpp ${CMAKE_CURRENT_LIST_DIR}/icons_test.cpp)

# Pictures loaded through the window layer, with resources compiled in.
vorlane_test(platform_gdi_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ui/pictures_test.cpp
  LIBS platform_ui)
vorlane_embed_resources(platform_gdi_window_test
  PNG 501 ${CMAKE_CURRENT_LIST_DIR}/testdata/picture.png
  BITMAP 501 ${CMAKE_CURRENT_LIST_DIR}/testdata/picture.png
  GROUP_ICON 502 ${CMAKE_CURRENT_LIST_DIR}/testdata/icon_group.png
  BITMAP 503 ${CMAKE_CURRENT_LIST_DIR}/testdata/not_image.bin
  BITMAP 504 ${CMAKE_CURRENT_LIST_DIR}/../ui/resources/testdata/empty.bin)
