# ScrollWindowEx.
list(APPEND PLATFORM_UI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/scroll_window.cpp)
list(APPEND PLATFORM_UI_TESTS ${CMAKE_CURRENT_LIST_DIR}/scroll_window_test.cpp)
