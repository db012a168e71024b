# The standard controls (part of platform_ui).
list(APPEND PLATFORM_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/creation_hook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_paint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/static_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edit_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edit_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combo_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combo_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tooltip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syslink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtf_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standard_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rebar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../pictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../menus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../resources/menu_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../system_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../caret.cpp)
list(APPEND PLATFORM_UI_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/edit_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_edit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolbar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rebar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../menus_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../system_menu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../caret_test.cpp)

# Fuzz target for the rich edit's RTF reader, seeded with the texts the
# recorder shows in it.
vorlane_fuzz_target(platform_ui_rtf_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtf_reader_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/rtf_reader.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/rtf_fuzz)
if(TARGET platform_ui_rtf_fuzz)
  target_include_directories(platform_ui_rtf_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
endif()
