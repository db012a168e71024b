# What the desktop around our windows offers: real message boxes for the
# layers below, the taskbar and its notification area, the animation setting
# and the list box (part of platform_ui).
list(APPEND PLATFORM_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/message_box_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/animation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_box.cpp)
list(APPEND PLATFORM_UI_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_icon_test.cpp)

# The notification area on Xvfb, labelled x11.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/x11)
