# The dialogs as the editor program shows them on an X display, against
# their reviewed pictures.
vorlane_test(plugin_dialog_screens_test
  SOURCES dialog_screens_test.cpp dialog_screens_support.cpp
  LONG DialogScreens.*
  LIBS plugin recorder_upload_test_support testing_xvfb platform_ui)
add_dependencies(plugin_dialog_screens_test OvantaPlugin editorhost)
target_compile_definitions(plugin_dialog_screens_test PRIVATE
  VORLANE_OVANTA_PLUGIN="$<TARGET_FILE:OvantaPlugin>"
  VORLANE_EDITORHOST="$<TARGET_FILE:editorhost>"
  VORLANE_PLUGIN_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata/golden")
